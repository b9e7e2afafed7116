#include "publisher/aggregator/checks/probe_slot.h"

#include <sys/resource.h>

#include <algorithm>
#include <optional>

#include "common/text/ascii.h"
#include "publisher/aggregator/url_parts.h"
#include "publisher/aggregator/web_request.h"

namespace morvesk::aggregator {
namespace {

// Open files beside the requests' sockets: the outputs, the state, a source.
constexpr std::size_t kOtherFiles = 64;

std::size_t TakeData(char* data, std::size_t size, std::size_t count, void* context) {
  auto* slot = static_cast<Slot*>(context);
  const auto bytes = size * count;
  // A body read whole waits, paused, while the others hold the budget.
  const auto growth = slot->response.GrowthFor(bytes);
  if (growth > 0 && !slot->budget->MayGrow(slot->id, growth)) return CURL_WRITEFUNC_PAUSE;
  const auto taken = slot->response.Take(data, bytes);
  slot->budget->Holds(slot->id, slot->response.HeldBytes());
  return taken;
}

// libcurl's "host:port:address,address" (IPv6 in brackets); nullptr for no
// addresses.
curl_slist* ResolveList(const Endpoint& endpoint, const std::vector<std::string>& addresses) {
  if (addresses.empty()) return nullptr;
  std::string entry = endpoint.host + ":" + endpoint.port + ":";
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    const bool six = addresses[i].find(':') != std::string::npos;
    entry += (i ? "," : "") + (six ? "[" + addresses[i] + "]" : addresses[i]);
  }
  return curl_slist_append(nullptr, entry.c_str());
}

// "Name: value" lines for libcurl; nullptr for none.
curl_slist* HeaderList(const StreamHeaders& headers) {
  curl_slist* list = nullptr;
  for (const auto& [name, value] : headers) {
    auto* longer = curl_slist_append(list, (name + ": " + value).c_str());
    if (!longer) break;
    list = longer;
  }
  return list;
}

}  // namespace

void PrepareRequest(Slot* slot, const RequestPlan& plan, const ProbeSettings& settings,
                    const PeerRules& peers) {
  if (!slot->easy) slot->easy.reset(curl_easy_init());
  CURL* c = slot->easy.get();
  curl_easy_reset(c);
  slot->response.Reset(c, settings.minBytes);
  slot->guard = {peers.allowPrivate, ""};
  slot->error[0] = '\0';
  // libcurl connects where the host's turn was counted.
  slot->resolve.reset(ResolveList(EndpointOf(plan.url), plan.addresses));
  curl_easy_setopt(c, CURLOPT_RESOLVE, slot->resolve.get());
  // libcurl refuses the blanks players take; they go as %20.
  const std::string url(plan.url);
  const auto encoded = url.find(' ') == std::string::npos ? std::nullopt : RequestAddress(url);
  SetUpRequest(c, {.url = encoded ? encoded->c_str() : url.c_str(),
                   .userAgent = settings.userAgent.c_str(),
                   .peers = &peers,
                   .write = TakeData,
                   .writeData = slot,
                   .errorBuffer = slot->error,
                   .guard = &slot->guard});
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, plan.milliseconds);
  // Every request of the chain carries them, as a player sends them.
  slot->headers.reset(HeaderList(plan.headers));
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, slot->headers.get());
  curl_easy_setopt(c, CURLOPT_PRIVATE, slot);
}

Endpoint EndpointOf(std::string_view url) {
  UrlHandle parsed;
  std::string error;
  if (!ParseUrl(url, &parsed, &error)) return {};
  return {text::AsciiLower(UrlPart(parsed.get(), CURLUPART_HOST).value_or("")),
          UrlPart(parsed.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT).value_or("")};
}

// Each request may hold two sockets (IPv6 and IPv4 are tried together), and
// libcurl keeps as many idle connections as there are requests.
std::size_t SlotsWithinFileLimit(std::size_t wanted) {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return wanted;
  const rlim_t needed = 3 * wanted + kOtherFiles;
  if (limit.rlim_cur < needed) {
    rlimit raised = limit;
    raised.rlim_cur = std::min(needed, limit.rlim_max);
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  const auto room = limit.rlim_cur > kOtherFiles ? (limit.rlim_cur - kOtherFiles) / 3 : 1;
  return std::clamp<std::size_t>(static_cast<std::size_t>(room), 1, wanted);
}

}  // namespace morvesk::aggregator
