#include "server/options.h"

#include <algorithm>
#include <charconv>
#include <map>

#include "server/knownbuilds.h"
#include "server/secretfile.h"

namespace morvesk::server {
namespace {

constexpr std::size_t kProtectKeyLength = 18;

std::optional<int> ParseNumber(const std::string& text, int lowest, int highest) {
  int number = -1;
  const auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (failure != std::errc() || end != text.data() + text.size() || number < lowest ||
      number > highest) {
    return std::nullopt;
  }
  return number;
}

bool IsPrintableAscii(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c <= 0x7e; });
}

std::string WithoutFinalLineBreak(std::string text) {
  if (!text.empty() && text.back() == '\n') text.pop_back();
  if (!text.empty() && text.back() == '\r') text.pop_back();
  return text;
}

}  // namespace

std::optional<CommandLine> ParseCommandLine(const std::vector<std::string>& args,
                                            std::string* error) {
  std::map<std::string, std::string> values;
  for (std::size_t i = 0; i < args.size(); i += 2) {
    static const std::vector<std::string> known = {"--listen",
                                                   "--port",
                                                   "--cert",
                                                   "--key",
                                                   "--protect-key-file",
                                                   "--files",
                                                   "--list",
                                                   "--key-secret-file",
                                                   "--known-builds",
                                                   "--current-program-url"};
    if (std::find(known.begin(), known.end(), args[i]) == known.end()) {
      *error = "unknown option " + args[i];
      return std::nullopt;
    }
    if (i + 1 >= args.size()) {
      *error = args[i] + " needs a value";
      return std::nullopt;
    }
    values[args[i]] = args[i + 1];
  }
  for (const char* required : {"--port", "--protect-key-file", "--files"}) {
    if (!values.contains(required)) {
      *error = std::string(required) + " is missing";
      return std::nullopt;
    }
  }
  if (values.contains("--cert") != values.contains("--key")) {
    *error = "--cert and --key go together";
    return std::nullopt;
  }
  if (values.contains("--known-builds") != values.contains("--current-program-url")) {
    *error = "--known-builds and --current-program-url go together";
    return std::nullopt;
  }
  if (values.contains("--current-program-url") &&
      !IsShowableProgramUrl(values["--current-program-url"])) {
    *error = "--current-program-url needs an http or https address of printable characters";
    return std::nullopt;
  }
  const auto port = ParseNumber(values["--port"], 0, 65535);
  if (!port) {
    *error = "--port needs a number from 0 to 65535";
    return std::nullopt;
  }
  CommandLine line;
  if (values.contains("--listen")) line.listenAddress = values["--listen"];
  line.port = *port;
  line.protectKeyFile = values["--protect-key-file"];
  line.keySecretFile = values["--key-secret-file"];
  line.setup.certFile = values["--cert"];
  line.setup.keyFile = values["--key"];
  line.setup.filesDir = values["--files"];
  if (values.contains("--list")) line.setup.listFile = values["--list"];
  line.setup.knownBuildsFile = values["--known-builds"];
  line.setup.currentProgramUrl = values["--current-program-url"];
  return line;
}

namespace {

// publish and replicate: options with a value, and for publish one source folder.
std::optional<PublishLine> ParseAreaCommand(const std::vector<std::string>& args,
                                            const std::vector<std::string>& known, bool takesSource,
                                            std::string* error) {
  PublishLine line;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (!arg.starts_with("--") && takesSource) {
      if (!line.sourceDir.empty()) {
        *error = "only one source folder may be given";
        return std::nullopt;
      }
      line.sourceDir = arg;
      continue;
    }
    if (std::find(known.begin(), known.end(), arg) == known.end()) {
      *error = "unknown option " + arg;
      return std::nullopt;
    }
    if (i + 1 >= args.size()) {
      *error = arg + " needs a value";
      return std::nullopt;
    }
    const std::string& value = args[++i];
    if (arg == "--area") line.area = value;
    if (arg == "--exclude") line.options.exclude.push_back(value);
    if (arg == "--mirror") line.options.mirrors.push_back(value);
    if (arg == "--grace-seconds") {
      const auto seconds = ParseNumber(value, 0, 365 * 24 * 3600);
      if (!seconds) {
        *error = "--grace-seconds needs a number of seconds";
        return std::nullopt;
      }
      line.options.grace = std::chrono::seconds(*seconds);
    }
  }
  if (line.area.empty()) {
    *error = "--area is missing";
    return std::nullopt;
  }
  return line;
}

}  // namespace

std::optional<PublishLine> ParsePublishLine(const std::vector<std::string>& args,
                                            std::string* error) {
  auto line =
      ParseAreaCommand(args, {"--area", "--grace-seconds", "--exclude", "--mirror"}, true, error);
  if (line && line->sourceDir.empty()) {
    *error = "the source folder is missing";
    return std::nullopt;
  }
  return line;
}

std::optional<PublishLine> ParseReplicateLine(const std::vector<std::string>& args,
                                              std::string* error) {
  auto line = ParseAreaCommand(args, {"--area", "--mirror"}, false, error);
  if (line && line->options.mirrors.empty()) {
    *error = "--mirror is missing";
    return std::nullopt;
  }
  return line;
}

std::optional<KnownBuildsLine> ParseKnownBuildsLine(const std::vector<std::string>& args,
                                                    std::string* error) {
  KnownBuildsLine line;
  if (args.empty() || args.front() != "add") {
    *error = "known-builds takes the command add";
    return std::nullopt;
  }
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    const bool option = arg == "--file" || arg == "--version";
    if (!option && (arg.starts_with("--") || !line.program.empty())) {
      *error = arg.starts_with("--") ? "unknown option " + arg : "only one program may be given";
      return std::nullopt;
    }
    if (option && i + 1 >= args.size()) {
      *error = arg + " needs a value";
      return std::nullopt;
    }
    if (!option) line.program = arg;
    if (arg == "--file") line.file = args[++i];
    if (arg == "--version") line.version = args[++i];
  }
  if (line.program.empty()) {
    *error = "the program is missing";
    return std::nullopt;
  }
  return line;
}

bool ReadProtectKeyFile(const std::string& file, std::string* key, std::string* error) {
  // Anything much longer than a key and a line break is not a key file.
  std::string text;
  if (!ReadSecretFile(file, "the protection key file", kProtectKeyLength + 8, &text, error)) {
    return false;
  }
  *key = WithoutFinalLineBreak(std::move(text));
  if (key->size() != kProtectKeyLength || !IsPrintableAscii(*key)) {
    *error = "the protection key file " + file +
             " must hold exactly 18 printable ASCII characters and at most a line break";
    return false;
  }
  return true;
}

}  // namespace morvesk::server
