// The playlist service: "/morvesk/main.php" for the protocol and
// "/morvesk/<name>" for the file area. Over HTTPS on its own, for tests and
// demos only (it caps connections per address and in total, but a worker
// thread per connection is no match for nginx), or over plain HTTP on
// loopback. Behind nginx, which carries TLS, the file area and the limits,
// the instances answer over FastCGI instead (fastcgi.h).
//
// Failures: false, with the reason in *error (plain text for the operator's log).
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "publisher/publish/filearea.h"
#include "publisher/publish/generations.h"
#include "publisher/service/connlimits.h"
#include "publisher/service/httplib_ssl.h"
#include "publisher/service/keystore.h"
#include "publisher/service/protocol.h"

namespace morvesk::service {

struct ServiceSetup {
  std::filesystem::path certFile;  // PEM certificate chain; both empty: plain HTTP on loopback
  std::filesystem::path keyFile;   // its PEM private key
  std::string protectKey;
  std::string keySecret;           // signs the query keys; instances that share it share their keys
  std::filesystem::path filesDir;  // a published area (see publish.h) or a plain folder
  std::optional<std::filesystem::path> listFile;  // served in place of the area's own list
  std::size_t maxRequestBytes = 256 * 1024;
  std::chrono::milliseconds receiveLimit{10000};  // to deliver a whole request over HTTPS
  ConnectionCaps connectionCaps;                  // HTTPS only
  // Both set: query keys only for the builds the file lists; the others are
  // told where the current program is.
  std::filesystem::path knownBuildsFile;
  std::string currentProgramUrl;
};

class PlaylistService {
 public:
  // Fails when the certificate or key cannot be used, or the known builds
  // file cannot be read.
  static bool Create(const ServiceSetup& setup, std::unique_ptr<PlaylistService>* service,
                     std::string* error);

  // Binds and listens; *bound is the port (any free one for port 0). Plain
  // HTTP binds loopback addresses only.
  bool Bind(const std::string& address, int port, int* bound, std::string* error);
  // Answers requests until Stop; false when it could not serve at all.
  bool Serve();
  // True while Serve answers requests.
  bool Running() const;
  // Ends Serve from any thread; a no-op unless Running.
  void Stop();
  // What answers the posts of the script, for another front end (FastCGI).
  Protocol& ScriptProtocol() { return protocol_; }

 private:
  explicit PlaylistService(const ServiceSetup& setup);
  bool Secure() const { return limits_ != nullptr; }
  void SetUpConnections();
  void Route();
  void AnswerMain(const httplib::Request& request, httplib::Response& response,
                  const httplib::ContentReader& content);
  void AnswerFile(const httplib::Request& request, httplib::Response& response);
  std::optional<std::string> ListDocument();

  const std::size_t maxRequestBytes_;
  const std::optional<std::filesystem::path> listFile_;
  const QueryKeys keys_;
  const std::filesystem::path filesDir_;
  std::unique_ptr<KnownBuilds> knownBuilds_;  // null: every build is accepted
  publish::FileArea area_;
  publish::CurrentList currentList_;
  Protocol protocol_;
  std::unique_ptr<httplib::Server> server_;
  std::unique_ptr<ConnectionLimits> limits_;  // HTTPS only
  int listeningSocket_ = -1;
};

}  // namespace morvesk::service
