// Addresses and their parts, for every place in the aggregator that needs
// them: libcurl's URL API reads them (of any scheme, blanks allowed, nothing
// decoded, the path as written), and resolves references as players do.
// Only the scheme is read without it, on every line of a source, where
// speed counts and nothing else is needed.
//
// Failures: ParseUrl gives false, with the reason in *error (plain text for
// the operator's log); the rest give nullopt.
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

// The part as libcurl holds it (the scheme in lower case, a host name as
// written), with curl_url_get's flags (CURLU_DEFAULT_PORT, say); nullopt
// when the address has none.
std::optional<std::string> UrlPart(CURLU* url, CURLUPart part, unsigned flags = 0);

// Replaces the part (nullptr: removes it), the value taken as it is.
void SetUrlPart(CURLU* url, CURLUPart part, const char* value);

// The scheme of "scheme://rest" as written (a letter, then letters, digits,
// "+", "-" or "."); nullopt when address does not start so.
std::optional<std::string_view> SchemeOf(std::string_view address);

// reference resolved against base (the address a playlist finally came
// from) as RFC 3986 says. Blanks, which players take in addresses, come out
// percent-encoded. nullopt when either cannot be parsed.
std::optional<std::string> ResolveAddress(const std::string& base, const std::string& reference);

// address as a player requests it: its blanks percent-encoded. nullopt when
// it cannot be parsed.
std::optional<std::string> RequestAddress(const std::string& address);

}  // namespace morvesk::aggregator
