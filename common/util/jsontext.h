// The one JSON text form the program writes: one line, ", " and ": "
// separators, members in insertion order, lowercase literals, and every
// character outside printable ASCII escaped as \uXXXX (lowercase hex;
// surrogate pairs above U+FFFF). The result is printable ASCII only.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace morvesk::jsontext {

// nullopt when the value cannot be written: a string that is not valid UTF-8
// or a number that is not finite.
std::optional<std::string> WriteJsonText(const nlohmann::ordered_json& value);

}  // namespace morvesk::jsontext
