#include "publisher/aggregator/web_request.h"

namespace morvesk::aggregator {

void SetUpRequest(CURL* curl, const RequestSetup& setup) {
  curl_easy_setopt(curl, CURLOPT_URL, setup.url);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (setup.peers && !setup.peers->caBundle.empty()) {
    curl_easy_setopt(curl, CURLOPT_CAINFO, setup.peers->caBundle.c_str());
  }
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, setup.acceptEncoding);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, setup.userAgent);
  if (setup.errorBuffer) curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, setup.errorBuffer);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, setup.write);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, setup.writeData);
  GuardConnections(curl, setup.guard);
}

}  // namespace morvesk::aggregator
