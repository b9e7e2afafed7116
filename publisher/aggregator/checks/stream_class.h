// What a check found a stream to be, and how one answer or one transfer
// failure is judged. Pure functions: no errors of their own.
#pragma once

#include <curl/curl.h>

#include <array>
#include <string>

namespace morvesk::aggregator {

enum class StreamClass { kAlive, kDead, kBlocked, kTransient, kCertificate, kUnchecked };

inline constexpr std::array<StreamClass, 6> kStreamClasses = {
    StreamClass::kAlive,     StreamClass::kDead,        StreamClass::kBlocked,
    StreamClass::kTransient, StreamClass::kCertificate, StreamClass::kUnchecked};

// "alive", "dead", "blocked", "transient", "certificate", "unchecked".
const char* ClassName(StreamClass streamClass);

struct Judged {
  StreamClass streamClass;
  std::string detail;
};

// An HTTP status that ends a check (anything but 2xx): 404 and 410 are dead,
// 401, 403 and 451 blocked, 408, 425, 429 and 5xx transient, the rest dead.
Judged JudgeStatus(long status);

// A transfer that failed before an answer could be judged. curlDetail is
// libcurl's message for it.
Judged JudgeTransferError(CURLcode code, const std::string& curlDetail);

}  // namespace morvesk::aggregator
