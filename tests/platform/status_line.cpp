// Redraws a status line wider than a narrow console three times, erases it
// and writes one line with the width the console reported; status_line.sh
// runs it in a terminal 32 columns wide and reads the screen back.
#include <string>

#include "common/platform/console.h"

int main() {
  const std::string status = "content.m3u  1,2 МБ из 45,0 МБ (2%)  1,1 МБ/с";
  for (const char* tail : {"", "!", "!!"}) morvesk::platform::ShowStatus(status + tail);
  morvesk::platform::ClearStatus();
  morvesk::platform::WriteLine("ширина " +
                               std::to_string(morvesk::platform::ConsoleWidth().value_or(0)));
  return 0;
}
