// The service without a transport: the protocol (protocol.h) with all it
// answers from, the protection key, the query keys, the known builds and the
// file list. A front (fastcgi.h, https.h) reads a post and hands it here;
// every post a front answers goes through AnswerPost once, so this is the one
// place that accounts for the answers. Safe to use from many threads.
//
// Failures: false, with the reason in *error (plain text for the operator's log).
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "publisher/publish/filearea.h"
#include "publisher/publish/generations.h"
#include "publisher/service/keystore.h"
#include "publisher/service/knownbuilds.h"
#include "publisher/service/metrics.h"
#include "publisher/service/protocol.h"

namespace morvesk::service {

struct CoreSetup {
  std::string protectKey;
  std::string keySecret;           // signs the query keys; instances that share it share their keys
  std::filesystem::path filesDir;  // a published area (see publish.h) or a plain folder
  std::optional<std::filesystem::path> listFile;  // served in place of the area's own list
  std::size_t maxPostBytes = 256 * 1024;
  // Both set: query keys only for the builds the file lists; the others are
  // told where the current program is.
  std::filesystem::path knownBuildsFile;
  std::string currentProgramUrl;
};

// How much of a post to the script its front could read.
enum class PostRead {
  kWhole,      // the body came whole
  kTooLarge,   // it went over MaxPostBytes, where the front stopped reading
  kMalformed,  // the front could not make out the request
  kFailed,     // the front failed while reading it (memory ran out)
};

class ServiceCore {
 public:
  // Fails when the known builds file cannot be read or parsed.
  static bool Create(const CoreSetup& setup, std::unique_ptr<ServiceCore>* core,
                     std::string* error);
  ServiceCore(const ServiceCore&) = delete;
  ServiceCore& operator=(const ServiceCore&) = delete;

  // The most body bytes of a post that a front reads.
  std::size_t MaxPostBytes() const { return maxPostBytes_; }

  // The answer to one post of the script; body counts only when it came
  // whole. Throws nothing: what fails inside is an internal error.
  Reply AnswerPost(PostRead read, std::string_view body = {});

  // The instance's figures in Prometheus's text format (metrics.h): every
  // post answered so far, and the known builds and generation as a request
  // now would find them. Fails only when memory runs out.
  bool MetricsText(std::string* text, std::string* error);

  // Whether a run could be served now, for the health check: a query key
  // can be issued and is accepted under the key secret (the random source
  // works), known builds are in force (read again first when the file
  // changed; an unreadable file leaves the last good ones, which still
  // serve), and the file list can be read. False with *why otherwise.
  bool CanServeRun(std::string* why);

 private:
  explicit ServiceCore(const CoreSetup& setup);
  Reply AnswerReadPost(PostRead read, std::string_view body);
  std::optional<std::string> ListDocument();
  std::optional<std::string> ServedGeneration();

  const std::size_t maxPostBytes_;
  const std::optional<std::filesystem::path> listFile_;
  const std::filesystem::path filesDir_;
  const QueryKeys keys_;
  std::unique_ptr<KnownBuilds> knownBuilds_;  // null: every build is accepted
  publish::FileArea area_;
  publish::CurrentList currentList_;
  Protocol protocol_;
  ServiceMetrics metrics_;
};

}  // namespace morvesk::service
