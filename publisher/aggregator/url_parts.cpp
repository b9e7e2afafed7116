#include "publisher/aggregator/url_parts.h"

namespace morvesk::aggregator {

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

std::optional<std::string> UrlPart(CURLU* url, CURLUPart part) {
  char* text = nullptr;
  if (curl_url_get(url, part, &text, 0) != CURLUE_OK) return std::nullopt;
  std::string value(text);
  curl_free(text);
  return value;
}

}  // namespace morvesk::aggregator
