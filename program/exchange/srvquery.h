// One exchange with the service's script: a form of four fields posted (or
// sent as a query) over HTTPS, the reply unwrapped from its <response>
// envelope. Nothing is thrown and nothing printed: every failure ends as a
// non-empty "error" in the reply record, a Russian text for the user that the
// caller shows as it is.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace morvesk::srvquery {

// Replies larger than this are a failed exchange, so a broken or hostile
// server cannot exhaust memory.
inline constexpr std::size_t kMaxReplyBytes = 16u << 20;

// Reply record of php_execute: {"error": text, "response": text}.
nlohmann::ordered_json php_execute(std::string_view url, std::string_view reqtype,
                                   std::string_view ctype, std::string_view param1,
                                   std::string_view param2, std::string_view param3,
                                   double timeout);

// Reply record of php_json_execute: {"response": JSON, "error": text, "void": bool}.
nlohmann::ordered_json php_json_execute(std::string_view url, std::string_view reqtype,
                                        std::string_view ctype, std::string_view param1,
                                        std::string_view param2, std::string_view param3,
                                        double timeout);

// The envelope rules alone, applied to a reply body already read as UTF-8.
nlohmann::ordered_json ReadReply(std::string_view body);
nlohmann::ordered_json ReadJsonReply(std::string_view body);

// application/x-www-form-urlencoded, fields in the given order.
std::string FormEncode(std::string_view requestType, std::string_view param1,
                       std::string_view param2, std::string_view param3);

}  // namespace morvesk::srvquery
