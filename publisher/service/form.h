// application/x-www-form-urlencoded bodies, read strictly.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace morvesk::service {

using FormFields = std::vector<std::pair<std::string, std::string>>;

// The name/value pairs in body order, decoded ("+" is a blank, "%XX" a
// byte). A piece without "=" is a name with an empty value; empty pieces are
// skipped. nullopt for a "%" not followed by two hexadecimal digits.
std::optional<FormFields> ParseForm(std::string_view body);

// The value of the field that occurs exactly once, or nullopt.
std::optional<std::string> SingleField(const FormFields& fields, std::string_view name);

}  // namespace morvesk::service
