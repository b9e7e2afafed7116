#include "publisher/service/options.h"

#include <gtest/gtest.h>

#include <fstream>

#include "publisher/service/keystore.h"
#include "tests/support/tempdir.h"

namespace morvesk::service {
namespace {

// The line a command line parses to when it is of command; nullopt otherwise.
template <typename Line>
std::optional<Line> ParsedAs(Command command, Line ServiceCommand::*line,
                             std::vector<std::string> args, std::string* error) {
  ServiceCommand parsed;
  if (!ParseServiceCommand(args, &parsed, error)) return std::nullopt;
  if (parsed.command != command) {
    *error = "another command";
    return std::nullopt;
  }
  return parsed.*line;
}

std::optional<ServeLine> ParseCommandLine(const std::vector<std::string>& args,
                                          std::string* error) {
  return ParsedAs(Command::kServe, &ServiceCommand::serve, args, error);
}

std::optional<PublishLine> ParsePublishLine(std::vector<std::string> args, std::string* error) {
  args.insert(args.begin(), "publish");
  return ParsedAs(Command::kPublish, &ServiceCommand::publish, args, error);
}

std::optional<PublishLine> ParseReplicateLine(std::vector<std::string> args, std::string* error) {
  args.insert(args.begin(), "replicate");
  return ParsedAs(Command::kReplicate, &ServiceCommand::publish, args, error);
}

std::optional<KnownBuildsLine> ParseKnownBuildsLine(std::vector<std::string> args,
                                                    std::string* error) {
  args.insert(args.begin(), "known-builds");
  return ParsedAs(Command::kAddKnownBuild, &ServiceCommand::knownBuilds, args, error);
}

const std::vector<std::string> kRequired = {
    "--port", "48443",   "--cert", "s.pem", "--key", "s.key", "--protect-key-file",
    "k",      "--files", "area"};

TEST(CommandLineTest, ReadsEveryOption) {
  auto args = kRequired;
  args.insert(args.end(), {"--listen", "0.0.0.0", "--list", "list.json"});
  std::string error;
  const auto line = ParseCommandLine(args, &error);
  ASSERT_TRUE(line) << error;
  EXPECT_EQ(line->https.listenAddress, "0.0.0.0");
  EXPECT_EQ(line->https.port, 48443);
  EXPECT_EQ(line->protectKeyFile, "k");
  EXPECT_EQ(line->https.certFile, "s.pem");
  EXPECT_EQ(line->https.keyFile, "s.key");
  EXPECT_EQ(line->core.filesDir, "area");
  EXPECT_EQ(line->core.listFile, "list.json");
  EXPECT_TRUE(line->fastcgi.socket.empty());
  EXPECT_EQ(ParseCommandLine(kRequired, &error)->https.listenAddress, "127.0.0.1");
  const auto fastcgi = ParseCommandLine(
      {"--fastcgi", "/run/i.sock", "--fastcgi-threads", "8", "--socket-group", "www-data",
       "--fastcgi-request-seconds", "3", "--protect-key-file", "k", "--files", "area"},
      &error);
  ASSERT_TRUE(fastcgi) << error;
  EXPECT_EQ(fastcgi->fastcgi.socket, "/run/i.sock");
  EXPECT_EQ(fastcgi->fastcgi.threads, 8u);
  EXPECT_EQ(fastcgi->fastcgi.socketGroup, "www-data");
  EXPECT_EQ(fastcgi->fastcgi.requestLimit, std::chrono::seconds(3));
  const auto defaults = ParseCommandLine(
      {"--fastcgi", "/run/i.sock", "--protect-key-file", "k", "--files", "a"}, &error);
  ASSERT_TRUE(defaults) << error;
  EXPECT_EQ(defaults->fastcgi.socketGroup, "");
  EXPECT_EQ(defaults->fastcgi.requestLimit, std::chrono::seconds(10));
}

TEST(CommandLineTest, RefusesIncompleteOrUnknownOptionsByName) {
  const auto with = [](std::vector<std::string> extra) {
    auto args = kRequired;
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  };
  auto withPort = [&](const char* port) {
    auto args = kRequired;
    args[1] = port;
    return args;
  };
  const struct {
    std::vector<std::string> args;
    const char* names;
  } cases[] = {
      {{"--port", "48443"}, "--protect-key-file"},
      {{"--protect-key", "secret"}, "--protect-key"},
      {{"--files"}, "--files"},
      {with({"--bogus", "1"}), "--bogus"},
      {with({"extra"}), "extra"},
      {with({"--list"}), "--list"},
      {{"--port", "1", "--files", "a", "--protect-key-file", "k", "--key", "k.pem"}, "--cert"},
      // A port is HTTPS: there is no plain HTTP to fall back to.
      {{"--port", "1", "--files", "a", "--protect-key-file", "k"}, "--cert"},
      {withPort("-1"), "--port"},
      {withPort("65536"), "--port"},
      {withPort("4x"), "--port"},
      {withPort(""), "--port"},
      {withPort(" 1"), "--port"},
      {withPort("0x10"), "--port"},
      // FastCGI for nginx, or a port of its own: never both.
      {with({"--fastcgi", "/run/i.sock"}), "--fastcgi"},
      {{"--fastcgi", "s", "--fastcgi-threads", "0", "--protect-key-file", "k", "--files", "a"},
       "--fastcgi-threads"},
      {{"--fastcgi-threads", "2", "--port", "1", "--protect-key-file", "k", "--files", "a"},
       "--fastcgi"},
      {with({"--socket-group", "www-data"}), "--fastcgi"},
      {with({"--fastcgi-request-seconds", "5"}), "--fastcgi"},
      {{"--fastcgi", "s", "--fastcgi-request-seconds", "0", "--protect-key-file", "k", "--files",
        "a"},
       "--fastcgi-request-seconds"},
      // Serving's options are no command's.
      {{"--port", "1", "publish", "--area", "a", "s"}, "--port"},
      {{"--files", "f", "replicate", "--area", "a", "--mirror", "m"}, "--files"},
  };
  for (const auto& c : cases) {
    std::string error;
    ServiceCommand command;
    EXPECT_FALSE(ParseServiceCommand(c.args, &command, &error)) << testing::PrintToString(c.args);
    EXPECT_NE(error.find(c.names), std::string::npos) << error;
    // The help of the command meant follows the reason.
    EXPECT_NE(error.find("\nusage: morvesk-service "), std::string::npos) << error;
  }
}

TEST(CommandLineTest, AValueIsTheNextArgumentAndARepeatedOptionKeepsItsLast) {
  std::string error;
  auto args = kRequired;
  args.insert(args.end(), {"--listen", "::1", "--port", "080", "--listen", "-x", "--list=l"});
  const auto line = ParseCommandLine(args, &error);
  ASSERT_TRUE(line) << error;
  EXPECT_EQ(line->https.listenAddress, "-x");
  EXPECT_EQ(line->https.port, 80);
  EXPECT_EQ(line->core.listFile, "l");
  // Destinations that look like options reach the checks that refuse them.
  const auto publish = ParsePublishLine(
      {"--area", "a", "--mirror", "--rsh=sh", "--mirror", "", "--exclude", "-e", "s"}, &error);
  ASSERT_TRUE(publish) << error;
  EXPECT_EQ(publish->options.mirrors, (std::vector<std::string>{"--rsh=sh", ""}));
  EXPECT_EQ(publish->options.exclude, std::vector<std::string>{"-e"});
  EXPECT_EQ(publish->sourceDir, "s");
}

TEST(CommandLineTest, EveryCommandHasItsHelp) {
  const struct {
    std::vector<std::string> args;
    const char* usage;
    const char* option;
  } cases[] = {
      {{"--help"}, "usage: morvesk-service [OPTIONS] [SUBCOMMAND]\n", "--protect-key-file"},
      {{"--port", "1", "-h"}, "usage: morvesk-service [OPTIONS] [SUBCOMMAND]\n", "--known-builds"},
      {{"publish", "--help"}, "usage: morvesk-service publish [OPTIONS] SOURCE_DIR\n", "--exclude"},
      {{"replicate", "--help"}, "usage: morvesk-service replicate [OPTIONS]\n", "--mirror"},
      {{"known-builds", "add", "--help"},
       "usage: morvesk-service known-builds add [OPTIONS] PROGRAM",
       "--version"},
  };
  for (const auto& c : cases) {
    std::string error;
    ServiceCommand command;
    ASSERT_TRUE(ParseServiceCommand(c.args, &command, &error)) << error;
    EXPECT_EQ(command.command, Command::kHelp);
    EXPECT_TRUE(command.help.starts_with(c.usage)) << command.help;
    EXPECT_NE(command.help.find(c.option), std::string::npos) << command.help;
  }
}

TEST(CommandLineTest, KnownBuildsComeWithTheAddressOfTheCurrentProgram) {
  auto args = kRequired;
  args.insert(args.end(), {"--known-builds", "/etc/morvesk/known-builds", "--current-program-url",
                           "https://example.org/morvesk.exe"});
  std::string error;
  const auto line = ParseCommandLine(args, &error);
  ASSERT_TRUE(line) << error;
  EXPECT_EQ(line->core.knownBuildsFile, "/etc/morvesk/known-builds");
  EXPECT_EQ(line->core.currentProgramUrl, "https://example.org/morvesk.exe");
  EXPECT_TRUE(ParseCommandLine(kRequired, &error)->core.knownBuildsFile.empty());

  const std::vector<std::vector<std::string>> refused = {
      {"--known-builds", "k"},
      {"--current-program-url", "https://example.org/"},
      {"--known-builds", "k", "--current-program-url", "example.org/morvesk.exe"},
  };
  for (const auto& extra : refused) {
    auto refusedArgs = kRequired;
    refusedArgs.insert(refusedArgs.end(), extra.begin(), extra.end());
    EXPECT_FALSE(ParseCommandLine(refusedArgs, &error)) << extra.back();
    EXPECT_FALSE(error.empty());
  }
}

TEST(KnownBuildsLineTest, AddTakesTheProgramAndOptionallyTheFileAndAVersion) {
  std::string error;
  const auto line = ParseKnownBuildsLine({"add", "dist/morvesk.exe", "--file", "kb"}, &error);
  ASSERT_TRUE(line) << error;
  EXPECT_EQ(line->file, "kb");
  EXPECT_EQ(line->program, "dist/morvesk.exe");
  EXPECT_EQ(line->version, "");  // the program's own
  EXPECT_EQ(ParseKnownBuildsLine({"add", "--version", "0.9", "--file", "kb", "p"}, &error)->version,
            "0.9");
  EXPECT_EQ(ParseKnownBuildsLine({"add", "p"}, &error)->file, "/etc/morvesk/known-builds");

  const std::vector<std::vector<std::string>> refused = {
      {},
      {"remove", "--file", "kb", "p"},
      {"add", "--file", "kb"},
      {"add", "--file"},
      {"add", "--file", "kb", "p", "q"},
      {"add", "--file", "kb", "p", "--version"},
      {"add", "--file", "kb", "p", "--area", "a"},
  };
  for (const auto& args : refused) {
    EXPECT_FALSE(ParseKnownBuildsLine(args, &error)) << testing::PrintToString(args);
    EXPECT_FALSE(error.empty());
  }
}

TEST(PublishLineTest, ReadsTheAreaTheSourceAndTheOptions) {
  std::string error;
  const auto line = ParsePublishLine(
      {"--exclude", "report.json", "--mirror", "pub@b:/srv/area", "--area", "/srv/area", "new",
       "--grace-seconds", "60", "--exclude", "x", "--mirror", "rsync://c/area"},
      &error);
  ASSERT_TRUE(line) << error;
  EXPECT_EQ(line->area, "/srv/area");
  EXPECT_EQ(line->sourceDir, "new");
  EXPECT_EQ(line->options.grace, std::chrono::seconds(60));
  EXPECT_EQ(line->options.exclude, (std::vector<std::string>{"report.json", "x"}));
  EXPECT_EQ(line->options.mirrors, (std::vector<std::string>{"pub@b:/srv/area", "rsync://c/area"}));
  EXPECT_EQ(ParsePublishLine({"--area", "a", "s"}, &error)->options.grace,
            std::chrono::minutes(15));

  const std::vector<std::vector<std::string>> refused = {
      {"--area", "a"},
      {"s"},
      {"--area", "a", "s", "t"},
      {"--area", "a", "s", "--grace-seconds", "-1"},
      {"--area", "a", "s", "--grace-seconds"},
      {"--area", "a", "s", "--port", "1"},
  };
  for (const auto& args : refused) {
    EXPECT_FALSE(ParsePublishLine(args, &error)) << args.back();
    EXPECT_FALSE(error.empty());
  }
}

TEST(ReplicateLineTest, NeedsTheAreaAndAMirrorAndNothingElse) {
  std::string error;
  const auto line =
      ParseReplicateLine({"--mirror", "b:/a", "--area", "/a", "--mirror", "c:/a"}, &error);
  ASSERT_TRUE(line) << error;
  EXPECT_EQ(line->area, "/a");
  EXPECT_EQ(line->options.mirrors, (std::vector<std::string>{"b:/a", "c:/a"}));
  const std::vector<std::vector<std::string>> refused = {
      {"--area", "/a"},
      {"--mirror", "b:/a"},
      {"--area", "/a", "--mirror", "b:/a", "source"},
      {"--area", "/a", "--mirror", "b:/a", "--grace-seconds", "1"},
      {"--area", "/a", "--mirror"},
  };
  for (const auto& args : refused) {
    EXPECT_FALSE(ParseReplicateLine(args, &error)) << args.back();
    EXPECT_FALSE(error.empty());
  }
}

TEST(ProtectKeyFileTest, HoldsEighteenPrintableCharactersAndAtMostALineBreak) {
  test::TempDir dir;
  const struct {
    std::string content;
    std::optional<std::string> key;
  } cases[] = {
      {"T3st\"\\;$#k=y+% &@9", "T3st\"\\;$#k=y+% &@9"},
      {"T3st\"\\;$#k=y+% &@9\n", "T3st\"\\;$#k=y+% &@9"},
      {"T3st\"\\;$#k=y+% &@9\r\n", "T3st\"\\;$#k=y+% &@9"},
      {" 3st\"\\;$#k=y+% &@ ", " 3st\"\\;$#k=y+% &@ "},
      {"T3st\"\\;$#k=y+% &@9\n\n", std::nullopt},
      {"T3st\"\\;$#k=y+% &@", std::nullopt},
      {"T3st\"\\;$#k=y+% &@99", std::nullopt},
      {"T3st\"\\;$#k=y+%\t&@9", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(test::WriteFileWithMode(dir / "key", c.content));
    std::string key, error;
    const bool read = ReadProtectKeyFile((dir / "key").string(), &key, &error);
    EXPECT_EQ(read ? std::optional(key) : std::nullopt, c.key) << c.content;
    if (!read && c.content.size() >= 6) {
      EXPECT_EQ(error.find(c.content.substr(0, 6)), std::string::npos) << error;
    }
  }
  std::string key, error;
  EXPECT_FALSE(ReadProtectKeyFile((dir / "missing").string(), &key, &error));
}

// Like ssh with its keys: a secret file anyone but its owner can get at is
// refused with a message that says how to fix it.
TEST(SecretFileTest, OnlyFilesThatNoOneButTheirOwnerCanAccessAreRead) {
  test::TempDir dir;
  using fs = std::filesystem::perms;
  const std::string secret(32, 'k');
  const struct {
    fs mode;
    const char* shown;  // in the message; empty: accepted
  } cases[] = {
      {fs::owner_read | fs::owner_write, ""},
      {fs::owner_read, ""},
      {fs::owner_read | fs::owner_write | fs::group_read | fs::others_read, "0644"},
      {fs::owner_read | fs::group_read, "0440"},
      {fs::owner_read | fs::others_read, "0404"},
      {fs::owner_read | fs::owner_write | fs::group_write, "0620"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(test::WriteFileWithMode(dir / "protect.key", "T3st\"\\;$#k=y+% &@9", c.mode));
    ASSERT_TRUE(test::WriteFileWithMode(dir / "key-secret", secret, c.mode));
    for (const auto& [file, read] : {std::pair{"protect.key", &ReadProtectKeyFile},
                                     std::pair{"key-secret", &ReadKeySecretFile}}) {
      std::string bytes, error;
      const std::string path = (dir / file).string();
      EXPECT_EQ(read(path, &bytes, &error), *c.shown == '\0') << file << " " << c.shown;
      if (*c.shown == '\0') continue;
      EXPECT_NE(error.find(std::string("(mode ") + c.shown + ")"), std::string::npos) << error;
      EXPECT_NE(error.find("chmod 600 " + path), std::string::npos) << error;
      EXPECT_EQ(error.find("kkkk"), std::string::npos) << error;
    }
  }
}

}  // namespace
}  // namespace morvesk::service
