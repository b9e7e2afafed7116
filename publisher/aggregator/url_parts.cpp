#include "publisher/aggregator/url_parts.h"

#include <algorithm>

namespace morvesk::aggregator {
namespace {

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool IsSchemeCharacter(char c) {
  return IsLetter(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

}  // namespace

bool ParseUrl(std::string_view address, UrlHandle* url, std::string* error) {
  url->reset(curl_url());
  if (!*url) {
    *error = "cannot start the URL parser";
    return false;
  }
  const CURLUcode result =
      curl_url_set(url->get(), CURLUPART_URL, std::string(address).c_str(),
                   CURLU_NON_SUPPORT_SCHEME | CURLU_ALLOW_SPACE | CURLU_PATH_AS_IS);
  if (result != CURLUE_OK) {
    *error = std::string("not an address: ") + curl_url_strerror(result);
    return false;
  }
  return true;
}

std::optional<std::string> UrlPart(CURLU* url, CURLUPart part, unsigned flags) {
  char* text = nullptr;
  if (curl_url_get(url, part, &text, flags) != CURLUE_OK) return std::nullopt;
  std::string value(text);
  curl_free(text);
  return value;
}

void SetUrlPart(CURLU* url, CURLUPart part, const char* value) {
  curl_url_set(url, part, value, 0);
}

std::optional<std::string_view> SchemeOf(std::string_view address) {
  const auto separator = address.find("://");
  if (separator == std::string_view::npos || separator == 0) return std::nullopt;
  const auto scheme = address.substr(0, separator);
  if (!IsLetter(scheme.front()) || !std::all_of(scheme.begin(), scheme.end(), IsSchemeCharacter)) {
    return std::nullopt;
  }
  return scheme;
}

std::optional<std::string> ResolveAddress(const std::string& base, const std::string& reference) {
  constexpr unsigned kBlanksEncoded = CURLU_ALLOW_SPACE | CURLU_URLENCODE;
  const UrlHandle url(curl_url());
  if (!url || curl_url_set(url.get(), CURLUPART_URL, base.c_str(), kBlanksEncoded) != CURLUE_OK ||
      curl_url_set(url.get(), CURLUPART_URL, reference.c_str(), kBlanksEncoded) != CURLUE_OK) {
    return std::nullopt;
  }
  return UrlPart(url.get(), CURLUPART_URL);
}

// An absolute address resolves to itself.
std::optional<std::string> RequestAddress(const std::string& address) {
  return ResolveAddress(address, address);
}

}  // namespace morvesk::aggregator
