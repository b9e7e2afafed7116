// The service's command line and its protection key file.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "server/publish.h"
#include "server/service.h"

namespace morvesk::server {

struct CommandLine {
  std::string listenAddress = "127.0.0.1";
  int port = -1;  // 0: any free port
  std::string protectKeyFile;
  std::string keySecretFile;  // empty: a secret of this process alone
  ServiceSetup setup;  // everything but the key and the secret, which are read from their files
};

inline constexpr char kUsage[] =
    "usage: morvesk-service [--listen ADDR] --port N [--cert FILE --key FILE]\n"
    "                       --protect-key-file FILE [--key-secret-file FILE]\n"
    "                       --files DIR [--list FILE]\n"
    "                       [--known-builds FILE --current-program-url URL]\n"
    "       (with --cert and --key: HTTPS on its own, for tests and demos only;\n"
    "        without them: plain HTTP on loopback, behind nginx, as deployed)\n"
    "       morvesk-service publish --area AREA [--mirror DEST]... [--grace-seconds N]\n"
    "                       [--exclude NAME]... SOURCE_DIR\n"
    "       morvesk-service replicate --area AREA --mirror DEST [--mirror DEST]...\n"
    "       (DEST: [USER@]HOST:AREA over ssh, a local folder, or rsync://HOST[:PORT]/MODULE)\n"
    "       morvesk-service known-builds add [--file FILE] [--version V] PROGRAM\n";

struct PublishLine {
  std::string area;
  std::string sourceDir;   // empty for replicate
  PublishOptions options;  // replicate uses the mirrors only
};

struct KnownBuildsLine {
  std::string file = "/etc/morvesk/known-builds";  // where the package's instances look
  std::string program;
  std::string version;  // empty: the one the program's version resource names
};

// The options after the program name; nullopt with *error for an unknown or
// incomplete command line.
std::optional<CommandLine> ParseCommandLine(const std::vector<std::string>& args,
                                            std::string* error);

// The options after "publish"; nullopt with *error for an unknown or
// incomplete command line.
std::optional<PublishLine> ParsePublishLine(const std::vector<std::string>& args,
                                            std::string* error);

// The options after "replicate"; nullopt with *error for an unknown or
// incomplete command line.
std::optional<PublishLine> ParseReplicateLine(const std::vector<std::string>& args,
                                              std::string* error);

// The options after "known-builds add"; nullopt with *error for an unknown
// or incomplete command line.
std::optional<KnownBuildsLine> ParseKnownBuildsLine(const std::vector<std::string>& args,
                                                    std::string* error);

// The protection key in file: 18 printable ASCII characters, optionally
// followed by one line break, in a file only its owner may access (see
// secretfile.h). False with *error (which never holds the key) otherwise.
bool ReadProtectKeyFile(const std::string& file, std::string* key, std::string* error);

}  // namespace morvesk::server
