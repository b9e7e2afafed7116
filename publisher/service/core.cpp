#include "publisher/service/core.h"

#include <chrono>

#include "common/protocol/file_list.h"
#include "common/util/failure.h"
#include "publisher/service/messages.h"

namespace morvesk::service {
using failure::Fail;
namespace {

std::unique_ptr<KnownBuilds> NewKnownBuilds(const CoreSetup& setup) {
  if (setup.knownBuildsFile.empty()) return nullptr;
  return std::make_unique<KnownBuilds>(setup.knownBuildsFile, setup.currentProgramUrl);
}

Reply Refused(std::string_view message, std::string detail) {
  return Reply{RequestType::kOther, Outcome::kRefused, std::string(message), std::move(detail)};
}

Reply InternalError() {
  return Reply{RequestType::kOther, Outcome::kInternal, std::string(messages::kInternal),
               "internal error"};
}

}  // namespace

bool ServiceCore::Create(const CoreSetup& setup, std::unique_ptr<ServiceCore>* out,
                         std::string* error) {
  std::unique_ptr<ServiceCore> core(new ServiceCore(setup));
  if (core->knownBuilds_ && !core->knownBuilds_->Load(error)) return false;
  *out = std::move(core);
  return true;
}

ServiceCore::ServiceCore(const CoreSetup& setup)
    : maxPostBytes_(setup.maxPostBytes),
      listFile_(setup.listFile),
      filesDir_(setup.filesDir),
      keys_(setup.keySecret),
      knownBuilds_(NewKnownBuilds(setup)),
      area_(setup.filesDir),
      currentList_(setup.filesDir),
      protocol_(
          setup.protectKey, keys_, [this]() { return ListDocument(); }, knownBuilds_.get()) {}

Reply ServiceCore::AnswerPost(PostRead read, std::string_view body) {
  const auto start = std::chrono::steady_clock::now();
  Reply reply;
  try {
    reply = AnswerReadPost(read, body);
  } catch (...) {
    // Memory running out while answering must not end the front's thread.
    reply = InternalError();
  }
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  metrics_.CountReply(reply, took.count(), knownBuilds_.get());
  return reply;
}

bool ServiceCore::MetricsText(std::string* text, std::string* error) {
  ServingState state;
  try {
    if (knownBuilds_) {
      knownBuilds_->Refresh();
      state.knownBuilds = knownBuilds_->Status();
    }
    state.generation = ServedGeneration();
  } catch (...) {
    return Fail(error, "cannot write the metrics: out of memory");
  }
  return metrics_.Text(state, text, error);
}

std::optional<std::string> ServiceCore::ServedGeneration() {
  const auto document = ListDocument();
  const auto files = document ? protocol::ReadFileList(*document) : std::nullopt;
  return files ? publish::GenerationOfFiles(*files) : std::nullopt;
}

Reply ServiceCore::AnswerReadPost(PostRead read, std::string_view body) {
  switch (read) {
    case PostRead::kWhole:
      return protocol_.Answer(body);
    case PostRead::kTooLarge:
      return Refused(messages::kTooLarge, "request too large");
    case PostRead::kMalformed:
      return Refused(messages::kMalformed, "request refused");
    case PostRead::kFailed:
      break;
  }
  return InternalError();
}

bool ServiceCore::CanServeRun(std::string* why) {
  const auto key = keys_.Issue();
  if (!key || !keys_.Accept(*key)) return Fail(why, "cannot issue query keys");
  if (knownBuilds_) {
    knownBuilds_->Refresh();
    const auto builds = knownBuilds_->InForce();
    if (!builds || builds->empty()) return Fail(why, "no known builds in force");
  }
  if (ListDocument()) return true;
  if (listFile_) return Fail(why, "cannot read the list file " + listFile_->string());
  return Fail(why, "no readable file list in " + filesDir_.string());
}

std::optional<std::string> ServiceCore::ListDocument() {
  if (listFile_) return publish::ReadListFile(*listFile_);
  if (publish::IsPublishedArea(filesDir_)) return currentList_.Document();
  return area_.ListDocument();
}

}  // namespace morvesk::service
