// Command lines of the publisher's programs and the benchmarks, read with
// CLI11 the same way by each: --help on every command, an option given twice
// keeps its last value, and a value is the next argument whatever it looks
// like (a mirror "--rsh=sh" must reach the checks that refuse it).
// Failures: false, with the reason in *error (plain text for the operator's log).
#pragma once

#include <CLI/CLI.hpp>
#include <string>
#include <vector>

namespace morvesk::command_line {

// Sets up app (and the commands added to it afterwards) as described above,
// its help starting "usage: NAME".
void UseCommonRules(CLI::App* app);

// A whole number from lowest to highest in plain decimal digits; need says
// what the option needs, after its name, when the value is not such a number.
CLI::Validator WholeNumber(int lowest, int highest, const std::string& need);

// An option that may be given again, each time with one value, all kept in order.
CLI::Option* AddRepeatable(CLI::App* app, const std::string& name, std::vector<std::string>* values,
                           const std::string& description);

// Reads args (the arguments after the program name) into the variables app
// was given. When they ask for --help, *help gets the text and nothing else
// is checked; otherwise *help is left empty. A failure's reason ends with the
// help of the command that was meant.
bool ParseArguments(CLI::App* app, const std::vector<std::string>& args, std::string* help,
                    std::string* error);

// reason, then the help of the command of app that the arguments meant.
std::string ReasonAndHelp(const std::string& reason, const CLI::App& app);

}  // namespace morvesk::command_line
