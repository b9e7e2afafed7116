// The client record as it goes to the cipher: member order, escaping, and a
// text the cipher always takes.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "common/cipher/crypt.h"
#include "program/app/morvesk.h"
#include "settings.h"
#include "tests/support/param_name.h"

namespace morvesk {
namespace {

// The key as a JSON string; a test key holds quotes and backslashes.
std::string QuotedKey() {
  // Escapes just the quote and the backslash: a key a"b is written as "a\"b".
  std::string quoted = "\"";
  for (char c : settings::ProtectKey) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

// These three members are the same in all the cases; the closing brace of the record comes with
// them.
std::string RecordTail() {
  return R"("client_name": "morvesk", "client_version": "1.0", "protect_key": )" + QuotedKey() +
         "}";
}

struct RecordCase {
  std::string serial;
  std::string serialText;  // as written between the quotes
};

class ClientRecord : public ::testing::TestWithParam<RecordCase> {};

// Compares the exact text and not a parsed object, so a changed order, separator or blank fails
// here although it would still be valid JSON.
TEST_P(ClientRecord, IsOneLineOfSixMembersInOrder) {
  const std::string text = ClientRecordText(GetParam().serial, "f0-1a-2b-3c-4d-5e", "CBF43926");
  EXPECT_EQ(text, R"({"client_id": ")" + GetParam().serialText +
                      R"(", "client_mac_address": "f0-1a-2b-3c-4d-5e", "client_crc_file": )"
                      R"("CBF43926", )" +
                      RecordTail());
}

INSTANTIATE_TEST_SUITE_P(Serials, ClientRecord,
                         ::testing::Values(RecordCase{"Ж7", R"(\u04167)"}, RecordCase{"", ""},
                                           RecordCase{R"(A "B" C\D)", R"(A \"B\" C\\D)"},
                                           RecordCase{"№ 12\tЯ", R"(\u2116 12\t\u042f)"},
                                           RecordCase{"\x80\xff", R"(\ufffd\ufffd)"}),
                         [](const auto& row) {
                           return test::ParamName(row.index, row.param.serial);
                         });

TEST(ClientRecordText, IsPrintableAsciiAndEnciphersBackToItself) {
  const std::string serial = "Плата \"№7\" C:\\serial\\Ёж 😀";
  const std::string text = ClientRecordText(serial, "", "");
  for (char c : text)
    EXPECT_TRUE(c >= ' ' && c <= '~') << "byte " << int(static_cast<unsigned char>(c));
  const auto record = nlohmann::ordered_json::parse(text);
  EXPECT_EQ(record.at("client_id").get<std::string>(), serial);
  const std::optional<std::string> enciphered = crypt::EncodeString(text, settings::ProtectKey);
  // EncodeString gives no value when a character is outside its alphabet. Printable ASCII is all
  // inside it, which is why the escaping checked above matters here.
  ASSERT_TRUE(enciphered.has_value());
  EXPECT_EQ(crypt::DecodeString(*enciphered, settings::ProtectKey), text);
}

}  // namespace
}  // namespace morvesk
