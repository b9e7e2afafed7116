// The service's command line and its protection key file.
// Failures: false, with the reason in *error (plain text for the operator's log).
#pragma once

#include <string>
#include <vector>

#include "publisher/publish/publish.h"
#include "publisher/service/core.h"
#include "publisher/service/fastcgi.h"
#include "publisher/service/https.h"

namespace morvesk::service {

// Serving: the command line without a command.
struct ServeLine {
  std::string protectKeyFile;
  std::string keySecretFile;  // empty: a secret of this process alone
  // Everything but the key and the secret, which are read from their files.
  CoreSetup core;
  FastCgiSetup fastcgi;  // socket set: this front; empty: HTTPS on its own
  HttpsSetup https;
};

struct PublishLine {
  std::string area;
  std::string sourceDir;            // empty for replicate
  publish::PublishOptions options;  // replicate uses the mirrors and the deadline only
};

struct KnownBuildsLine {
  std::string file = "/etc/morvesk/known-builds";  // where the package's instances look
  std::string program;
  std::string version;  // empty: the one the program's version resource names
};

enum class Command { kServe, kPublish, kReplicate, kAddKnownBuild, kHelp };

// What the command line asks for; only the member of its command is filled in.
struct ServiceCommand {
  Command command = Command::kServe;
  ServeLine serve;
  PublishLine publish;  // publish and replicate
  KnownBuildsLine knownBuilds;
  std::string help;  // kHelp: the text --help prints
};

// The arguments after the program name: serving, or one of the commands
// publish, replicate and known-builds add. An unknown or incomplete command
// line is a failure whose reason ends with the help of the command it meant.
bool ParseServiceCommand(const std::vector<std::string>& args, ServiceCommand* command,
                         std::string* error);

// The protection key in file: 18 printable ASCII characters, optionally
// followed by one line break, in a file only its owner may access (see
// secretfile.h). False with *error (which never holds the key) otherwise.
bool ReadProtectKeyFile(const std::string& file, std::string* key, std::string* error);

}  // namespace morvesk::service
