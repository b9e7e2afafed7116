#include "publisher/aggregator/checks/probe.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <utility>

#include "common/text/ascii.h"
#include "publisher/aggregator/checks/body_budget.h"
#include "publisher/aggregator/checks/host_turns.h"
#include "publisher/aggregator/checks/probe_response.h"
#include "publisher/aggregator/checks/probe_slot.h"
#include "publisher/aggregator/checks/stream_headers.h"
#include "publisher/aggregator/url_parts.h"

namespace morvesk::aggregator {
namespace {

using Clock = std::chrono::steady_clock;

bool IsCheckedScheme(std::string_view address) {
  const auto scheme = text::AsciiLower(SchemeOf(address).value_or(""));
  return scheme == "http" || scheme == "https";
}

// Redirects are followed hop by hop, so that each hop waits its turn at its
// own host: many streams may redirect to one server.
constexpr int kMaxRedirects = 5;

// One stream's check: the request it is at and the attempt it is in.
struct Check {
  std::string url;    // empty: the stream's own address (not copied: a run may hold a million)
  int level = 0;      // playlists read in this attempt
  int redirects = 0;  // followed for this request
  int retriesLeft = 0;
  Clock::time_point firstStart{};
  // Of the attempt's time limit, spent only while a request is in flight:
  // waiting for a host's turn is the checks' doing, not the stream's.
  Clock::duration timeLeft{};
  bool started = false;
  bool ended = false;
};

// Name lookups at once: each holds a thread, most of its time waiting.
constexpr std::size_t kLookupThreads = 32;

// A request with no byte of an answer after this long costs its host and the
// publisher only a socket: it is set aside, counted neither for the host's
// turns nor for the checks in flight, so that a host that never answers
// holds neither its other streams nor everyone else's. At most this many
// times the checks in flight wait aside.
constexpr auto kSilentAfter = std::chrono::seconds(1);
constexpr std::size_t kAsidePerCheck = 3;
constexpr auto kLookForSilenceEvery = std::chrono::milliseconds(100);

class Prober {
 public:
  Prober(const std::vector<ProbeTarget>& targets, const ProbeSettings& settings,
         const PeerRules& peers, Progress* progress)
      : targets_(targets),
        settings_(settings),
        concurrency_(std::max<std::size_t>(settings.concurrency, 1)),
        peers_(peers),
        progress_(progress),
        checks_(targets.size()),
        results_(targets.size()),
        slots_(SlotsWithinFileLimit(concurrency_ * (1 + kAsidePerCheck))),
        budget_(static_cast<std::size_t>(settings.bodyBytes)) {
    for (std::size_t i = slots_.size(); i-- > 0;) {
      free_.push_back(i);
      slots_[i].id = i;
      slots_[i].budget = &budget_;
    }
  }
  ~Prober() {
    for (auto& slot : slots_) {
      if (slot.easy && multi_) curl_multi_remove_handle(multi_.get(), slot.easy.get());
    }
  }

  std::vector<ProbeResult> Run() {
    if (!multi_) return Unstarted("cannot start the HTTP client");
    curl_multi_setopt(multi_.get(), CURLMOPT_MAXCONNECTS, static_cast<long>(slots_.size()));
    budgetEnd_ = Clock::now() + std::chrono::seconds(settings_.budgetSeconds);
    for (std::size_t i = 0; i < targets_.size(); ++i) Begin(i);
    while (unfinished_ > 0) Turn();
    return std::move(results_);
  }

 private:
  std::vector<ProbeResult> Unstarted(const std::string& why) {
    for (auto& result : results_) result = {StreamClass::kUnchecked, why, 0, 0, {}, false};
    return std::move(results_);
  }

  void Begin(std::size_t index) {
    ++unfinished_;
    checks_[index].retriesLeft = settings_.retries;
    Enqueue(index);
  }

  void Enqueue(std::size_t index) {
    if (const auto host = HostFor(index)) turns_.Add(index, *host, false);
  }

  // A chain under way (a redirect, a playlist's entry) goes before the checks
  // not yet started, so that waiting does not eat its time limit.
  void EnqueueAtFront(std::size_t index) {
    if (const auto host = HostFor(index)) turns_.Add(index, *host, true);
  }

  // The host the check's next request goes to; nullopt when the check ended
  // here. A stream's address, a redirect or a playlist entry may lead anywhere.
  std::optional<std::string> HostFor(std::size_t index) {
    if (!IsCheckedScheme(UrlOf(index))) {
      Finish(index, {StreamClass::kUnchecked, "scheme not checked"}, 0);
      return std::nullopt;
    }
    auto host = EndpointOf(UrlOf(index)).host;
    if (host.empty()) {
      Finish(index, {StreamClass::kDead, "bad address"}, 0);
      return std::nullopt;
    }
    return host;
  }

  std::string_view UrlOf(std::size_t index) const {
    const auto& url = checks_[index].url;
    return url.empty() ? RequestedAddress(targets_[index].address) : std::string_view(url);
  }

  void StartWaiting() {
    while (!free_.empty() && counted_ < concurrency_ && !budget_.Spent()) {
      const auto turn = turns_.Next();
      if (!turn) return;
      Start(turn->check, turn->line);
    }
  }

  void Start(std::size_t index, HostTurns::Line* line) {
    auto& check = checks_[index];
    const auto now = Clock::now();
    if (!check.started) {
      check.started = true;
      check.firstStart = now;
    }
    if (check.url.empty()) check.timeLeft = std::chrono::seconds(settings_.timeoutSeconds);
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(check.timeLeft);
    if (left.count() <= 0) {
      turns_.Ended(line);
      return Finish(index, {StreamClass::kTransient, "time limit"}, 0);
    }
    auto& slot = slots_[free_.back()];
    free_.pop_back();
    slot.check = index;
    slot.line = line;
    slot.busy = true;
    slot.startedAt = now;
    ++counted_;
    Configure(&slot, UrlOf(index), left.count());
    if (curl_multi_add_handle(multi_.get(), slot.easy.get()) != CURLM_OK) {
      Release(&slot);
      Finish(index, {StreamClass::kTransient, "cannot start the request"}, 0);
    }
  }

  void Configure(Slot* slot, std::string_view address, long milliseconds) {
    const auto host = EndpointOf(address).host;
    PrepareRequest(slot,
                   {address, targets_[slot->check].headers, turns_.AddressesOf(host), milliseconds},
                   settings_, peers_);
  }

  void Release(Slot* slot) {
    slot->response.Reset(nullptr, 0);  // its memory is given back at once
    budget_.Ended(slot->id);
    slot->busy = false;
    if (!std::exchange(slot->aside, false)) {
      --counted_;
      turns_.Ended(slot->line);
    }
    free_.push_back(static_cast<std::size_t>(slot - slots_.data()));
  }

  void Turn() {
    if (Clock::now() >= budgetEnd_) return EndOutOfBudget();
    for (const auto index : turns_.TakeNotFound()) {
      Finish(index, {StreamClass::kDead, "name not found"}, 0);
    }
    ReleaseDueRetries();
    SetAsideTheSilent();
    StartWaiting();
    int running = 0;
    curl_multi_perform(multi_.get(), &running);
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_.get(), &queued)) {
      if (message->msg == CURLMSG_DONE) Done(message->easy_handle, message->data.result);
    }
    GoOnWithWaitingBodies();
    if (unfinished_ == 0) return;
    StartWaiting();
    curl_multi_poll(multi_.get(), nullptr, 0, PollMilliseconds(), nullptr);
  }

  void SetAsideTheSilent() {
    const auto now = Clock::now();
    if (now < nextLookForSilence_) return;
    nextLookForSilence_ = now + kLookForSilenceEvery;
    for (auto& slot : slots_) {
      if (!slot.busy || slot.aside || now - slot.startedAt < kSilentAfter) continue;
      curl_off_t firstByte = 0;
      curl_easy_getinfo(slot.easy.get(), CURLINFO_STARTTRANSFER_TIME_T, &firstByte);
      if (firstByte > 0) continue;
      slot.aside = true;
      --counted_;
      turns_.Ended(slot.line);
    }
  }

  int PollMilliseconds() const {
    const auto wake = retries_.empty() ? budgetEnd_ : std::min(budgetEnd_, retries_.front().first);
    const auto until = std::chrono::duration_cast<std::chrono::milliseconds>(wake - Clock::now());
    // Often enough to set the silent aside in time.
    return static_cast<int>(std::clamp<long>(until.count() + 1, 0, 250));
  }

  // What is still under way or waiting stops here, kept as unchecked.
  void EndOutOfBudget() {
    for (auto& slot : slots_) {
      if (!slot.busy) continue;
      curl_multi_remove_handle(multi_.get(), slot.easy.get());
      Release(&slot);
    }
    retries_.clear();
    turns_.Clear();
    for (std::size_t i = 0; i < checks_.size(); ++i) {
      if (checks_[i].ended) continue;
      End(i, {StreamClass::kUnchecked, "not checked within probe_budget_seconds", 0, 0, {}, true});
    }
  }

  // libcurl hands a paused request's bytes to TakeData again as it goes on,
  // often at once; one that must wait again ends the round.
  void GoOnWithWaitingBodies() {
    while (const auto id = budget_.NextToGoOn()) {
      curl_easy_pause(slots_[*id].easy.get(), CURLPAUSE_CONT);
      if (budget_.Waits(*id)) return;
    }
  }

  void Done(CURL* easy, CURLcode code) {
    Slot* slot = nullptr;
    curl_easy_getinfo(easy, CURLINFO_PRIVATE, &slot);
    curl_multi_remove_handle(multi_.get(), easy);
    const auto index = slot->check;
    checks_[index].timeLeft -= Clock::now() - slot->startedAt;
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    auto outcome =
        slot->guard.refused.empty()
            ? slot->response.Conclude(code, *slot->error ? slot->error : curl_easy_strerror(code),
                                      checks_[index].level)
            : ProbeResponse::Outcome{std::nullopt, {StreamClass::kUnchecked, slot->guard.refused}};
    results_[index].master.Raise(slot->response.Master());
    Release(slot);
    if (outcome.redirect && ++checks_[index].redirects > kMaxRedirects) {
      outcome = {std::nullopt, JudgeTransferError(CURLE_TOO_MANY_REDIRECTS, ""), false};
    }
    if (outcome.next) {
      // The redirect limit is per request, as a player's HTTP client keeps it.
      checks_[index].level += outcome.redirect ? 0 : 1;
      if (!outcome.redirect) checks_[index].redirects = 0;
      checks_[index].url = std::move(*outcome.next);
      return EnqueueAtFront(index);
    }
    if (checks_[index].level > 0 && outcome.judged.streamClass != StreamClass::kAlive) {
      outcome.judged.detail = "after " + std::to_string(checks_[index].level) +
                              " playlist(s): " + outcome.judged.detail;
    }
    Finish(index, std::move(outcome.judged), status);
  }

  void Finish(std::size_t index, Judged judged, long status) {
    auto& check = checks_[index];
    if (judged.streamClass == StreamClass::kTransient && check.retriesLeft > 0) {
      --check.retriesLeft;
      check.level = 0;
      check.redirects = 0;
      check.url = std::string();
      const auto pause = std::chrono::milliseconds(settings_.retryPauseMilliseconds);
      retries_.emplace_back(Clock::now() + pause, index);
      return;
    }
    End(index, {judged.streamClass, std::move(judged.detail), status, 0, {}, false});
  }

  // Where every check ends, whatever ended it.
  void End(std::size_t index, ProbeResult result) {
    auto& check = checks_[index];
    if (check.started) {
      result.seconds = std::chrono::duration<double>(Clock::now() - check.firstStart).count();
    }
    check.ended = true;
    result.master = results_[index].master;
    results_[index] = std::move(result);
    --unfinished_;
    if (progress_) progress_->Advance(0);
  }

  void ReleaseDueRetries() {
    const auto now = Clock::now();
    while (!retries_.empty() && retries_.front().first <= now) {
      const auto index = retries_.front().second;
      retries_.pop_front();
      Enqueue(index);
    }
  }

  const std::vector<ProbeTarget>& targets_;
  const ProbeSettings& settings_;
  const std::size_t concurrency_;
  const PeerRules& peers_;
  Progress* progress_;
  std::unique_ptr<CURLM, decltype(&curl_multi_cleanup)> multi_{curl_multi_init(),
                                                               curl_multi_cleanup};
  std::vector<Check> checks_;
  std::vector<ProbeResult> results_;
  std::vector<Slot> slots_;
  BodyBudget budget_;
  std::vector<std::size_t> free_;
  // After multi_: its threads wake the multi handle until they are gone.
  Resolver resolver_{kLookupThreads, [this] { curl_multi_wakeup(multi_.get()); }};
  HostTurns turns_{settings_.perHost, &resolver_};
  // The pause is the same for every retry, so they fall due in order.
  std::deque<std::pair<Clock::time_point, std::size_t>> retries_;
  std::size_t unfinished_ = 0;
  std::size_t counted_ = 0;  // requests in flight but those set aside
  Clock::time_point budgetEnd_{};
  Clock::time_point nextLookForSilence_{};
};

}  // namespace

std::vector<ProbeResult> ProbeStreams(const std::vector<ProbeTarget>& targets,
                                      const ProbeSettings& settings, const PeerRules& peers,
                                      Progress* progress) {
  return Prober(targets, settings, peers, progress).Run();
}

}  // namespace morvesk::aggregator
