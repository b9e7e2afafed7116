// One transfer through the platform's HTTP client, for the behaviour table
// that runs natively against the POSIX client and under Wine against the
// Windows one.
//   http-probe URL TIMEOUT_SECONDS SINK
// SINK: "keep" takes every piece; "refuse" refuses every piece and notes
// "refused" for each in place of the body, so a client that goes on after a
// refusal shows it; "throw" throws at the first. Writes
// "<failure kind> <status>\n" and then the body kept.
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>

#include "common/platform/console.h"
#include "common/platform/http.h"

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  const std::string_view sinkMode = argv[3];
  morvesk::platform::HttpRequest request;
  request.url = argv[1];
  request.timeoutSeconds = std::strtod(argv[2], nullptr);
  std::string body;
  const morvesk::platform::HttpSink sink = [&body, sinkMode](std::string_view piece) {
    if (sinkMode == "throw") throw std::runtime_error("sink");
    if (sinkMode == "refuse") {
      body += "refused";
      return false;
    }
    body += piece;
    return true;
  };
  const morvesk::platform::HttpResult result = morvesk::platform::HttpTransfer(request, sink);
  morvesk::platform::WritePrompt(std::string(morvesk::platform::HttpFailureName(result.failure)) +
                                 " " + std::to_string(result.status) + "\n" + body);
  return 0;
}
