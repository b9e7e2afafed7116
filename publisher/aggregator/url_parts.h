// Addresses read with libcurl's URL API, for every place that needs their
// parts: of any scheme, blanks allowed, nothing decoded, the path as written.
// Failures: false, with the reason in *error (plain text for the operator's log).
#pragma once

#include <curl/curl.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace morvesk::aggregator {

struct UrlFree {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlFree>;

bool ParseUrl(std::string_view address, UrlHandle* url, std::string* error);

// The part as libcurl holds it (the scheme in lower case); nullopt when the
// address has none.
std::optional<std::string> UrlPart(CURLU* url, CURLUPart part);

}  // namespace morvesk::aggregator
