// The Russian words for a failed transfer: the one place where the kinds the
// HTTP client reports become console text.
#pragma once

#include <string_view>

#include "common/platform/http.h"

namespace morvesk {

// A short reason after "Сбой передачи!", e.g. "истекло время ожидания".
// Never the library's own words.
std::string_view TransferFailureReason(platform::HttpFailure failure);

}  // namespace morvesk
