// The service query against a stand-in script on the build's own service
// address: what goes out in each of the two exchanges, and what comes back.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/cipher/crypt.h"
#include "common/platform/process.h"
#include "common/util/filetools/crc_text.h"
#include "program/app/morvesk.h"
#include "program/exchange/deviceinfo.h"
#include "publisher/service/form.h"
#include "settings.h"
#include "tests/support/https_stub.h"

namespace morvesk {
namespace {

// A text that cannot be enciphered becomes an empty one, so the reply would then be a bare "OK=".
std::string Enciphered(const std::string& plaintext) {
  return crypt::EncodeString(plaintext, settings::ProtectKey).value_or("");
}

// Each test fills replies_ before it calls query(); the stub looks the text up by the form's type
// when the request arrives, so one table serves both exchanges.
class QueryTest : public ::testing::Test {
 protected:
  QueryTest() : stub_("server", MORVESK_TEST_PORT) {
    stub_.On(
        "/morvesk/main.php", [this](const httplib::Request& request, httplib::Response& response) {
          const std::optional<service::FormFields> form = service::ParseForm(request.body);
          const std::string type = form ? service::SingleField(*form, "type").value_or("") : "";
          // A type with no entry, or a body that is not a form, gets an empty envelope, because
          // operator[] inserts an empty text.
          response.set_content("<response>" + replies_[type] + "</response>", "text/html");
        });
  }

  void SetUp() override {
    // Checked here and not in the constructor, since a fatal assertion cannot be used in one.
    ASSERT_TRUE(stub_.running()) << "test port " << MORVESK_TEST_PORT << " busy";
  }

  // The forms the script received, in order.
  std::vector<service::FormFields> Forms() const {
    std::vector<service::FormFields> forms;
    // A body that does not parse still yields an empty form, so the number of forms equals the
    // number of requests seen.
    for (const test::SeenRequest& seen : stub_.Seen())
      forms.push_back(service::ParseForm(seen.body).value_or(service::FormFields{}));
    return forms;
  }

  // Declared before stub_, so it is destroyed after it: the stub's handler reads this map through
  // the captured this pointer.
  std::map<std::string, std::string> replies_;  // envelope text per request type
  test::HttpsStub stub_;
};

TEST_F(QueryTest, SendsTheRecordForAKeyThenTheRequestWithThatKey) {
  // The trailing @@@ belongs to the reply and not to the key: the second form below carries just
  // 5f2b.
  replies_["query_key"] = "OK=5f2b@@@";
  replies_["request_file"] = "OK=" + Enciphered(R"({"files_list": []})");

  EXPECT_EQ(query("request_file"), R"({"files_list": []})");

  const std::vector<service::FormFields> forms = Forms();
  ASSERT_EQ(forms.size(), 2u);
  // The expected record is computed from the same machine and the same running executable, which
  // here is the test binary itself.
  const std::string record =
      ClientRecordText(deviceinfo::GetBaseBoardSerialNumber(), deviceinfo::GetMacAddressNumber(),
                       filetools::crc32(platform::ExecutablePath().value()).value_or(""));
  ASSERT_EQ(forms[0].size(), 4u);
  EXPECT_EQ(forms[0][0], (std::pair<std::string, std::string>{"type", "query_key"}));
  EXPECT_EQ(forms[0][1].first, "param1");
  // The enciphered text differs on each run, so it is deciphered before it is compared.
  EXPECT_EQ(crypt::DecodeString(forms[0][1].second, settings::ProtectKey), record);
  EXPECT_EQ(forms[1],
            (service::FormFields{
                {"type", "request_file"}, {"param1", "5f2b"}, {"param2", ""}, {"param3", ""}}));
}

// Every encipherment draws a new control key and new noise.
TEST_F(QueryTest, TwoQueriesSendDifferentTextsOfTheSameRecord) {
  replies_["query_key"] = "OK=key";
  replies_["download_file"] = "OK=" + Enciphered("download_OK");

  EXPECT_EQ(query("download_file"), "download_OK");
  EXPECT_EQ(query("download_file"), "download_OK");

  const std::vector<service::FormFields> forms = Forms();
  ASSERT_EQ(forms.size(), 4u);
  // Each query makes two exchanges, so forms 0 and 2 are the key requests and 1 and 3 the requests
  // that follow them.
  const std::string& first = forms[0][1].second;
  const std::string& second = forms[2][1].second;
  EXPECT_NE(first, second);
  EXPECT_EQ(crypt::DecodeString(first, settings::ProtectKey),
            crypt::DecodeString(second, settings::ProtectKey));
}

TEST_F(QueryTest, AnErrorReplyIsPrintedOnceAndNoSecondExchangeFollows) {
  // This reply does not begin with OK, which makes it an error: its text is printed with a newline
  // and query() returns no value.
  replies_["query_key"] = "Клиент не опознан!";

  ::testing::internal::CaptureStdout();
  const std::optional<std::string> result = query("request_file");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Клиент не опознан!\n");
  EXPECT_EQ(result, std::nullopt);
  EXPECT_EQ(Forms().size(), 1u);
}

// The query key is passed on as the service gave it, even "OK" or nothing.
TEST_F(QueryTest, TheKeyIsPassedOnUnchanged) {
  // Without an equals sign the whole envelope is the key; with one, the key is what follows it,
  // here nothing. Requests pile up over the loop, so the last form is the one just sent.
  for (const auto& [envelope, key] :
       std::map<std::string, std::string>{{"OK", "OK"}, {"OK=", ""}}) {
    replies_["query_key"] = envelope;
    replies_["download_file"] = "OK=" + Enciphered("download_OK");
    EXPECT_EQ(query("download_file"), "download_OK") << envelope;
    EXPECT_EQ(Forms().back()[1], (std::pair<std::string, std::string>{"param1", key})) << envelope;
  }
}

// A reply value that does not decipher is the empty text, with nothing printed.
TEST_F(QueryTest, AnUndecipherableReplyIsTheEmptyText) {
  replies_["query_key"] = "OK=key";
  // Sixteen digits are fewer than the 64 that even a one-character text needs. The result is an
  // empty text and not nullopt, which is kept for an error reply.
  replies_["request_file"] = "OK=0123456789abcdef";

  ::testing::internal::CaptureStdout();
  EXPECT_EQ(query("request_file"), "");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

}  // namespace
}  // namespace morvesk
