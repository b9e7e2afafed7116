#include "publisher/command_line/command_line.h"

#include <charconv>
#include <memory>

namespace morvesk::command_line {
namespace {

// The usage line first, then what the command does.
class UsageFirst : public CLI::Formatter {
 public:
  UsageFirst() { label("Usage", "usage"); }
  std::string make_usage(const CLI::App* app, std::string name) const override {
    return CLI::Formatter::make_usage(app, name) + CLI::Formatter::make_description(app);
  }
  std::string make_description(const CLI::App*) const override { return ""; }
};

}  // namespace

void UseCommonRules(CLI::App* app) {
  app->formatter(std::make_shared<UsageFirst>());
  app->option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
}

CLI::Validator WholeNumber(int lowest, int highest, const std::string& need) {
  return CLI::Validator(
      [=](std::string& text) {
        int number = -1;
        const auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), number);
        if (failure != std::errc() || end != text.data() + text.size() || number < lowest ||
            number > highest) {
          return need;
        }
        // CLI11 would read a leading 0 as octal.
        text = std::to_string(number);
        return std::string();
      },
      "");
}

CLI::Option* AddRepeatable(CLI::App* app, const std::string& name, std::vector<std::string>* values,
                           const std::string& description) {
  return app->add_option(name, *values, description)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
      ->allow_extra_args(false);
}

bool ParseArguments(CLI::App* app, const std::vector<std::string>& args, std::string* help,
                    std::string* error) {
  help->clear();
  std::vector<std::string> reversed(args.rbegin(), args.rend());  // as CLI11 takes them
  try {
    app->parse(reversed);
    return true;
  } catch (const CLI::CallForHelp&) {
    *help = app->help();
    return true;
  } catch (const CLI::Error& failure) {
    *error = ReasonAndHelp(failure.what(), *app);
    return false;
  }
}

std::string ReasonAndHelp(const std::string& reason, const CLI::App& app) {
  std::string help = app.help();  // that of the command chosen, if any
  while (!help.empty() && help.back() == '\n') help.pop_back();
  return reason + "\n" + help;
}

}  // namespace morvesk::command_line
