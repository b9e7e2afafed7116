// The reply envelope and the form encoding, without a network.

#include <gtest/gtest.h>

#include <string>

#include "program/exchange/srvquery.h"

namespace morvesk::srvquery {
namespace {

using Reader = nlohmann::ordered_json (*)(std::string_view);

struct ReplyCase {
  const char* name;
  std::string body;
  std::string record;  // the whole reply record as compact JSON, member order included
  // Null until ReadBy sets it; the test calls it without a check, so each list of cases has to
  // pass through ReadBy.
  Reader read = nullptr;
};

void PrintTo(const ReplyCase& c, std::ostream* out) { *out << c.name; }

// Takes the list by value, so it can stamp the same reader on each case and hand the list back to
// ValuesIn.
std::vector<ReplyCase> ReadBy(Reader read, std::vector<ReplyCase> cases) {
  for (ReplyCase& c : cases) c.read = read;
  return cases;
}

class EnvelopeTest : public testing::TestWithParam<ReplyCase> {};

TEST_P(EnvelopeTest, GivesRecord) {
  // The reader returns an ordered_json and dump keeps its member order, so a record with the right
  // values in another order fails.
  EXPECT_EQ(GetParam().read(GetParam().body).dump(), GetParam().record);
}

// The first closing tag is looked for first. Without one, the server returned no data; with one
// but no opening tag before it, the data is missing, as in "x", closing tag, opening tag, "OK=1".
// Inside the envelope, the value runs from the first OK= to the first @@@ or the end, then is
// trimmed: "OK=va@@@lue@@@" gives "va". A bare OK is a success that returns "OK", and other text
// becomes the error message. A no-break space counts as white space, so an envelope holding only
// blanks is missing data.
INSTANTIATE_TEST_SUITE_P(
    Plain, EnvelopeTest,
    testing::ValuesIn(ReadBy(
        ReadReply,
        {ReplyCase{"value", "<response>OK=abc</response>", R"({"error":"","response":"abc"})"},
         ReplyCase{"value_before_marker", "<response>OK=abc@@@ more text</response>",
                   R"({"error":"","response":"abc"})"},
         ReplyCase{"text_before_ok_dropped", "<response>xyz OK=5</response>",
                   R"({"error":"","response":"5"})"},
         ReplyCase{"value_ends_at_first_marker", "<response>OK=va@@@lue@@@</response>",
                   R"({"error":"","response":"va"})"},
         ReplyCase{"value_trimmed_inner_blanks_kept", "<response>OK=  a b \n@@@</response>",
                   R"({"error":"","response":"a b"})"},
         ReplyCase{"empty_value_is_success", "<response>OK=</response>",
                   R"({"error":"","response":""})"},
         ReplyCase{"first_ok_wins", "<response>OK=1 OK=2</response>",
                   R"({"error":"","response":"1 OK=2"})"},
         ReplyCase{"plain_ok", "<response>OK</response>", R"({"error":"","response":"OK"})"},
         ReplyCase{"plain_ok_with_white_space", "<response> \r\n\tOK \n\n</response>",
                   R"({"error":"","response":"OK"})"},
         ReplyCase{"surroundings_ignored", "<html><p>junk<response>OK=7</response>more</p>",
                   R"({"error":"","response":"7"})"},
         ReplyCase{"ok_in_other_case_is_message", "<response>ok=abc</response>",
                   R"({"error":"ok=abc","response":""})"},
         ReplyCase{"longer_than_ok_is_message", "<response>OKAY</response>",
                   R"({"error":"OKAY","response":""})"},
         ReplyCase{"service_message", "<response> Ключ устарел! </response>",
                   R"({"error":"Ключ устарел!","response":""})"},
         ReplyCase{"only_first_envelope_counts",
                   "<response>Нет доступа</response><response>OK=1</response>",
                   R"({"error":"Нет доступа","response":""})"},
         ReplyCase{"closing_tag_only", "</response>",
                   R"({"error":"Ошибка! Отсутствуют данные!","response":""})"},
         ReplyCase{"opening_tag_after_closing_tag", "x</response><response>OK=1",
                   R"({"error":"Ошибка! Отсутствуют данные!","response":""})"},
         ReplyCase{"white_space_envelope", "<response> \n\t\u00a0</response>",
                   R"({"error":"Ошибка! Отсутствуют данные!","response":""})"},
         ReplyCase{"error_page", "<html><body>404 Not Found</body></html>",
                   R"({"error":"Ошибка! Сервер не вернул данные!","response":""})"},
         ReplyCase{"unclosed_envelope", "<response>OK=abc",
                   R"({"error":"Ошибка! Сервер не вернул данные!","response":""})"},
         ReplyCase{"empty_body", "",
                   R"({"error":"Ошибка! Сервер не вернул данные!","response":""})"}})),
    [](const auto& testCase) { return std::string(testCase.param.name); });

// The word void gives an empty array with the void flag set. A closing js_data tag is enough to
// make the reply count as a document, so "[1]" without the opening tag is a JSON error and not a
// service message. The text between the tags must be exactly one document: "1 2" and a blank fail,
// while null is accepted and stays distinct from the empty array used for errors. Without that
// tag, other text is reported as the message.
INSTANTIATE_TEST_SUITE_P(
    Json, EnvelopeTest,
    testing::ValuesIn(ReadBy(
        ReadJsonReply,
        {ReplyCase{"void", "<response> void </response>",
                   R"({"response":[],"error":"","void":true})"},
         ReplyCase{
             "object_keeps_member_order",
             R"(<response><js_data>{"files_list":[1,2],"a":{"z":1,"b":2}}</js_data></response>)",
             R"({"response":{"files_list":[1,2],"a":{"z":1,"b":2}},"error":"","void":false})"},
         ReplyCase{"document_between_other_text",
                   "<response>pre <js_data>\n [true, null] \n</js_data> post</response>",
                   R"({"response":[true,null],"error":"","void":false})"},
         ReplyCase{"scalar_document", R"(<response><js_data>"Привет"</js_data></response>)",
                   R"({"response":"Привет","error":"","void":false})"},
         ReplyCase{"null_document", "<response><js_data>null</js_data></response>",
                   R"({"response":null,"error":"","void":false})"},
         ReplyCase{
             "not_json", "<response><js_data>{oops</js_data></response>",
             R"({"response":[],"error":"Ошибка! Не удалось создать объект json!","void":false})"},
         ReplyCase{
             "two_documents", "<response><js_data>1 2</js_data></response>",
             R"({"response":[],"error":"Ошибка! Не удалось создать объект json!","void":false})"},
         ReplyCase{
             "empty_document", "<response><js_data> </js_data></response>",
             R"({"response":[],"error":"Ошибка! Не удалось создать объект json!","void":false})"},
         ReplyCase{
             "closing_data_tag_only", "<response>[1]</js_data></response>",
             R"({"response":[],"error":"Ошибка! Не удалось создать объект json!","void":false})"},
         ReplyCase{"void_in_other_case_is_message", "<response>VOID</response>",
                   R"({"response":[],"error":"VOID","void":false})"},
         ReplyCase{"service_message", "<response>Нет доступа</response>",
                   R"({"response":[],"error":"Нет доступа","void":false})"},
         // Reported, so a caller testing "error" first does not take it for success.
         ReplyCase{"empty_envelope", "<response>  </response>",
                   R"({"response":[],"error":"Ошибка! Отсутствуют данные!","void":false})"},
         ReplyCase{"error_page", "<h1>Internal Server Error</h1>",
                   R"({"response":[],"error":"Ошибка! Сервер не вернул данные!","void":false})"}})),
    [](const auto& testCase) { return std::string(testCase.param.name); });

// Undoes application/x-www-form-urlencoded, to show that nothing is lost.
std::string FormDecode(std::string_view encoded) {
  std::string out;
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    // A plus stands for a space only while still encoded. A literal plus arrives as %2B and is
    // restored by the branch below.
    if (encoded[i] == '+') {
      out += ' ';
    } else if (encoded[i] == '%' && i + 2 < encoded.size()) {
      // One escape is one byte, not one character: %D0%81 gives the two bytes of Ё in turn. Digits
      // that are not hexadecimal make stoi throw, which fails the test.
      out += static_cast<char>(std::stoi(std::string(encoded.substr(i + 1, 2)), nullptr, 16));
      // Skips the two digits; the loop's own increment steps past the percent sign.
      i += 2;
    } else {
      out += encoded[i];
    }
  }
  return out;
}

// Empty values keep their name and equals sign, so the form has four fields whatever the arguments
// are.
TEST(FormEncodeTest, SendsAllFourFieldsInOrderEvenWhenEmpty) {
  EXPECT_EQ(FormEncode("query_key", "", "", ""), "type=query_key&param1=&param2=&param3=");
  EXPECT_EQ(FormEncode("", "a", "b", "c"), "type=&param1=a&param2=b&param3=c");
}

TEST(FormEncodeTest, EncodesEverythingButUnreservedCharacters) {
  // Letters, digits and - . _ ~ pass unchanged, a space becomes +, and the rest is escaped byte by
  // byte with upper-case digits. The sign № is three bytes in UTF-8 and so becomes %E2%84%96.
  EXPECT_EQ(FormEncode("t", "AZaz09-._~", " !\"#$%&'()*+,/:;<=>?@[\\]^`{|}", "№Жё"),
            "type=t&param1=AZaz09-._~"
            "&param2=+%21%22%23%24%25%26%27%28%29%2A%2B%2C%2F%3A%3B%3C%3D%3E%3F%40%5B%5C%5D%5E%60%"
            "7B%7C%7D"
            "&param3=%E2%84%96%D0%96%D1%91");
}

TEST(FormEncodeTest, EveryCipherCharacterSurvivesTheRoundTrip) {
  std::string printable;
  // Covers the 95 printable ASCII characters from space to tilde. The loop ends with c at 0x7F,
  // which a signed char can still hold.
  for (char c = ' '; c <= '~'; ++c) printable += c;
  printable += "№ЁёАяЯ";
  const std::string form = FormEncode("x", printable, "", "");
  const std::string prefix = "type=x&param1=";
  const std::string suffix = "&param2=&param3=";
  // Has to stop the test on failure: the length computed below subtracts both sizes and would be
  // meaningless if the form had another shape.
  ASSERT_TRUE(form.starts_with(prefix) && form.ends_with(suffix)) << form;
  const std::string value = form.substr(prefix.size(), form.size() - prefix.size() - suffix.size());
  // A raw & or = would be read as part of the form's structure, and a space has to travel as +.
  // The round trip alone would not notice these, since FormDecode copies such characters
  // unchanged.
  EXPECT_EQ(value.find_first_of("&= "), std::string::npos) << value;
  EXPECT_EQ(FormDecode(value), printable);
}

}  // namespace
}  // namespace morvesk::srvquery
