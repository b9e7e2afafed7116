#include "program/app/message.h"

#include <string_view>

#include "common/platform/console.h"
#include "program/app/texts.h"

namespace morvesk::message {

std::string version;

namespace {

std::string WithVersion(std::string_view line) {
  std::string out(line);
  const std::size_t at = out.find(texts::kVersionPlaceholder);
  if (at != std::string::npos) out.replace(at, texts::kVersionPlaceholder.size(), version);
  return out;
}

}  // namespace

void about() {
  for (std::string_view line : texts::kAboutLines) platform::WriteLine(WithVersion(line));
  platform::WriteLine("");
}

}  // namespace morvesk::message
