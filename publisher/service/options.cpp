#include "publisher/service/options.h"

#include <algorithm>

#include "publisher/command_line/command_line.h"
#include "publisher/service/knownbuilds.h"
#include "publisher/service/secretfile.h"

namespace morvesk::service {
namespace {

constexpr std::size_t kProtectKeyLength = 18;
constexpr int kMostGraceSeconds = 365 * 24 * 3600;
constexpr int kMostDeadlineSeconds = 24 * 3600;

bool IsPrintableAscii(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c <= 0x7e; });
}

std::string WithoutFinalLineBreak(std::string text) {
  if (!text.empty() && text.back() == '\n') text.pop_back();
  if (!text.empty() && text.back() == '\r') text.pop_back();
  return text;
}

CLI::Validator ShowableProgramUrl() {
  return CLI::Validator(
      [](const std::string& url) {
        return IsShowableProgramUrl(url)
                   ? std::string()
                   : std::string("needs an http or https address of printable characters");
      },
      "");
}

// Where and how an instance listens: FastCGI for nginx, or HTTPS on a port.
void AddListenOptions(CLI::App* app, ServeLine* line) {
  HttpsSetup& https = line->https;
  auto* fastcgi = app->add_option("--fastcgi", line->fastcgi.socket,
                                  "FastCGI for nginx on this Unix socket, as deployed "
                                  "(made here; one of --fastcgi and --port is required)");
  fastcgi->type_name("SOCKET");
  app->add_option("--fastcgi-threads", line->fastcgi.threads, "FastCGI requests answered at once")
      ->type_name("N")
      ->capture_default_str()
      ->transform(command_line::WholeNumber(1, 64, "needs a number from 1 to 64"))
      ->needs(fastcgi);
  app->add_option("--socket-group", line->fastcgi.socketGroup,
                  "the group that may connect to the socket besides the instance's user: "
                  "nginx's workers' (default: the instance's own group)")
      ->type_name("GROUP")
      ->needs(fastcgi);
  app->add_option_function<int>(
         "--fastcgi-request-seconds",
         [line](int seconds) { line->fastcgi.requestLimit = std::chrono::seconds(seconds); },
         "time for a whole request to arrive, and for its reply to leave (default: " +
             std::to_string(FastCgiSetup{}.requestLimit.count()) + ")")
      ->type_name("N")
      ->transform(command_line::WholeNumber(1, 3600, "needs a number from 1 to 3600"))
      ->needs(fastcgi);
  auto* listen = app->add_option("--listen", https.listenAddress, "address to listen on (HTTPS)");
  listen->type_name("ADDR")->capture_default_str();
  auto* port = app->add_option("--port", https.port,
                               "HTTPS on its own on this port, for tests and demos only "
                               "(0: any free port)");
  port->type_name("N")->transform(
      command_line::WholeNumber(0, 65535, "needs a number from 0 to 65535"));
  auto* cert = app->add_option("--cert", https.certFile, "the PEM certificate chain (HTTPS)");
  auto* key = app->add_option("--key", https.keyFile, "its PEM private key");
  port->needs(cert);
  cert->type_name("FILE")->needs(key);
  key->type_name("FILE")->needs(cert);
  for (CLI::Option* onPort : {listen, port, cert, key}) fastcgi->excludes(onPort);
}

// What an instance reads and serves.
void AddServedOptions(CLI::App* app, ServeLine* line) {
  CoreSetup& setup = line->core;
  app->add_option("--protect-key-file", line->protectKeyFile, "the protection key (required)")
      ->type_name("FILE");
  app->add_option("--key-secret-file", line->keySecretFile,
                  "signs the query keys; default: a secret of this process")
      ->type_name("FILE");
  app->add_option("--files", setup.filesDir, "the published area served (required)")
      ->type_name("DIR");
  app->add_option_function<std::string>(
         "--list", [&setup](const std::string& file) { setup.listFile = file; },
         "served in place of the area's own list")
      ->type_name("FILE");
  auto* builds =
      app->add_option("--known-builds", setup.knownBuildsFile, "the builds given query keys");
  auto* current = app->add_option("--current-program-url", setup.currentProgramUrl,
                                  "where any other build is told to get the current program");
  builds->type_name("FILE")->needs(current);
  current->type_name("URL")->needs(builds)->check(ShowableProgramUrl());
}

// Serving needs its three options; a command takes none of serving's.
bool CheckServeOptions(const CLI::App& app, const CLI::App* command, std::string* error) {
  const bool fastcgi = app.count("--fastcgi") > 0;
  for (const char* required : {fastcgi ? "--fastcgi" : "--port", "--protect-key-file", "--files"}) {
    if (command == nullptr && app.count(required) == 0) {
      *error = command_line::ReasonAndHelp(std::string(required) + " is missing", app);
      return false;
    }
  }
  for (const CLI::Option* option : app.get_options()) {
    if (command != nullptr && option->count() > 0) {
      *error = command_line::ReasonAndHelp(
          option->get_name() + " is not an option of " + command->get_name(), app);
      return false;
    }
  }
  return true;
}

CLI::App* AddAreaOptions(CLI::App* command, PublishLine* line, int* deadlineSeconds) {
  command->add_option("--area", line->area, "the published area")->type_name("AREA")->required();
  command
      ->add_option("--deadline-seconds", *deadlineSeconds,
                   "how long it may take, its wait for the area included")
      ->type_name("N")
      ->capture_default_str()
      ->transform(command_line::WholeNumber(1, kMostDeadlineSeconds, "needs a number of seconds"));
  command_line::AddRepeatable(command, "--mirror", &line->options.mirrors,
                              "another machine's area: [USER@]HOST:AREA (ssh), a folder, "
                              "or rsync://HOST[:PORT]/MODULE")
      ->type_name("DEST");
  return command;
}

CLI::App* AddPublish(CLI::App* app, PublishLine* line, int* graceSeconds, int* deadlineSeconds) {
  auto* publish = AddAreaOptions(
      app->add_subcommand("publish", "Publishes the files of SOURCE_DIR as a new generation."),
      line, deadlineSeconds);
  publish->add_option("--grace-seconds", *graceSeconds, "how long a replaced generation stays")
      ->type_name("N")
      ->capture_default_str()
      ->transform(command_line::WholeNumber(0, kMostGraceSeconds, "needs a number of seconds"));
  command_line::AddRepeatable(publish, "--exclude", &line->options.exclude, "a file not to publish")
      ->type_name("NAME");
  publish->add_option("SOURCE_DIR", line->sourceDir, "the new files")->type_name("")->required();
  return publish;
}

CLI::App* AddReplicate(CLI::App* app, PublishLine* line, int* deadlineSeconds) {
  auto* replicate = AddAreaOptions(
      app->add_subcommand("replicate", "Copies the current generation to the mirrors."), line,
      deadlineSeconds);
  replicate->get_option("--mirror")->required();
  return replicate;
}

CLI::App* AddKnownBuilds(CLI::App* app, KnownBuildsLine* line) {
  auto* knownBuilds = app->add_subcommand("known-builds", "Keeps the list of known builds.");
  knownBuilds->require_subcommand(1);
  auto* add = knownBuilds->add_subcommand("add", "Lists a build of the program.");
  add->add_option("--file", line->file, "the known builds file")
      ->type_name("FILE")
      ->capture_default_str();
  add->add_option("--version", line->version, "default: its version resource's")->type_name("V");
  add->add_option("PROGRAM", line->program, "the program's file")->type_name("")->required();
  return add;
}

}  // namespace

bool ParseServiceCommand(const std::vector<std::string>& args, ServiceCommand* command,
                         std::string* error) {
  CLI::App app("Answers the program's protocol posts; its commands publish the files.",
               "morvesk-service");
  command_line::UseCommonRules(&app);
  app.require_subcommand(0, 1);
  AddListenOptions(&app, &command->serve);
  AddServedOptions(&app, &command->serve);
  int graceSeconds = static_cast<int>(command->publish.options.grace.count());
  int deadlineSeconds = static_cast<int>(command->publish.options.deadline.count());
  auto* publish = AddPublish(&app, &command->publish, &graceSeconds, &deadlineSeconds);
  auto* replicate = AddReplicate(&app, &command->publish, &deadlineSeconds);
  auto* addKnownBuild = AddKnownBuilds(&app, &command->knownBuilds);
  if (!command_line::ParseArguments(&app, args, &command->help, error)) return false;
  command->command = !command->help.empty()    ? Command::kHelp
                     : publish->parsed()       ? Command::kPublish
                     : replicate->parsed()     ? Command::kReplicate
                     : addKnownBuild->parsed() ? Command::kAddKnownBuild
                                               : Command::kServe;
  command->publish.options.grace = std::chrono::seconds(graceSeconds);
  command->publish.options.deadline = std::chrono::seconds(deadlineSeconds);
  if (command->command == Command::kHelp) return true;
  const auto chosen = app.get_subcommands();
  return CheckServeOptions(app, chosen.empty() ? nullptr : chosen.front(), error);
}

bool ReadProtectKeyFile(const std::string& file, std::string* key, std::string* error) {
  // Anything much longer than a key and a line break is not a key file.
  std::string text;
  if (!ReadSecretFile(file, "the protection key file", kProtectKeyLength + 8, &text, error)) {
    return false;
  }
  *key = WithoutFinalLineBreak(std::move(text));
  if (key->size() != kProtectKeyLength || !IsPrintableAscii(*key)) {
    key->clear();
    *error = "the protection key file " + file +
             " must hold exactly 18 printable ASCII characters and at most a line break";
    return false;
  }
  return true;
}

}  // namespace morvesk::service
