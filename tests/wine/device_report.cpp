// Prints the baseboard report exactly as the platform layer hands it to the
// device identity, so the Wine suite can check both ways of reading it: wmic
// and, with wmic hidden, WMI itself.
#include "common/platform/console.h"
#include "common/platform/device.h"

int main() {
  const std::optional<std::string> report = morvesk::platform::BaseBoardReport();
  morvesk::platform::WritePrompt(report ? *report : std::string("(no report)"));
  return report ? 0 : 1;
}
