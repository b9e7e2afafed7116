// Prints the baseboard report exactly as the platform layer hands it to the
// device identity, so the Wine suite can check both ways of reading it: wmic
// and, with wmic hidden, WMI itself.
#include "platform/console.h"
#include "platform/device.h"

int main() {
  const std::optional<std::string> report = platform::BaseBoardReport();
  platform::WritePrompt(report ? *report : std::string("(no report)"));
  return report ? 0 : 1;
}
