#include "publisher/service/protocol.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <random>

#include "common/text/text.h"
#include "common/util/jsontext.h"
#include "publisher/service/messages.h"
#include "tests/support/client_posts.h"
#include "tests/support/tempdir.h"

namespace morvesk::service {
namespace {

const std::string kKey = "T3st\"\\;$#k=y+% &@9";
const std::string kList = R"({"files_list": [{"name": "content.m3u", "crc": "352441C2"}]})";

nlohmann::ordered_json Record(std::string_view protectKey = kKey) {
  return {{"client_id", "\u0416 7"},      {"client_mac_address", "f0-1a-2b-3c-4d-5e"},
          {"client_crc_file", "6B9DF6F"}, {"client_name", "morvesk"},
          {"client_version", "1.0"},      {"protect_key", protectKey}};
}

std::string Text(const nlohmann::ordered_json& value) {
  return jsontext::WriteJsonText(value).value_or("");
}

std::string Form(std::string_view type, std::string_view param1) {
  return test::ProtocolForm(type, param1);
}

std::string Enciphered(const nlohmann::ordered_json& record, std::string_view key = kKey) {
  return crypt::EncodeString(Text(record), key).value_or("");
}

// Noise in front of every character of the first encipherment, all of it
// "@"; later encipherments draw from a seeded engine.
class AtSignsFirst : public crypt::CipherRandom {
 public:
  explicit AtSignsFirst(bool always = false) : always_(always) {}
  int Uniform(int low, int high) override {
    const int choices = high - low + 1;
    if (choices == 1000) ++encipherments;  // every encipherment starts with its control number
    if (encipherments == 1 || always_) {
      if (choices == 4) return low;  // 1: noise goes in front
      if (choices == kNoiseCount) return low + AtSignIndex();
    }
    return std::uniform_int_distribution<int>(low, high)(engine_);
  }
  double NowSeconds() override { return 1.7e9 + encipherments; }

  int encipherments = 0;

 private:
  static constexpr int kNoiseCount = 80;
  static int AtSignIndex() {
    const std::u32string noise = text::ToCodePoints(crypt::NoiseChars);
    return static_cast<int>(noise.find(U'@'));
  }
  const bool always_;
  std::mt19937 engine_{7};
};

class ProtocolTest : public testing::Test {
 protected:
  std::string NewKey() {
    const Reply reply = protocol_.Answer(Form("query_key", Enciphered(Record())));
    EXPECT_EQ(reply.value.substr(0, 3), "OK=") << reply.value;
    EXPECT_EQ(reply.type, RequestType::kQueryKey);
    EXPECT_EQ(reply.outcome, Outcome::kOk);
    EXPECT_EQ(reply.detail, "query_key issued");
    return reply.value.substr(3);
  }
  // The deciphered value of an "OK=" reply; the reply itself otherwise.
  std::string Deciphered(const Reply& reply) {
    if (reply.value.rfind("OK=", 0) != 0) return reply.value;
    return crypt::DecodeString(reply.value.substr(3), kKey);
  }

  std::optional<std::string> list_ = kList;
  QueryKeys keys_{std::string(32, 's')};
  Protocol protocol_{kKey, keys_, [this] { return list_; }};
};

TEST(ClientRecordTest, OnlyTheCompleteRecordWithTheRightKeyAndNamePasses) {
  auto withName = Record();
  withName["client_name"] = "Morvesk";
  auto extra = Record();
  extra["client_extra"] = "x";
  auto missing = Record();
  missing.erase("client_version");
  auto numeric = Record();
  numeric["client_crc_file"] = 12345;
  const struct {
    const char* what;
    std::string text;
    bool valid;
  } cases[] = {
      {"complete", Text(Record()), true},
      {"wrong key", Text(Record("T3st\"\\;$#k=y+% &@8")), false},
      {"key with a blank more", Text(Record(kKey + " ")), false},
      {"other client name", Text(withName), false},
      {"seventh member", Text(extra), false},
      {"member missing", Text(missing), false},
      {"member not a text", Text(numeric), false},
      {"an array", Text(nlohmann::ordered_json::array({Record()})), false},
      {"not JSON", "client_name=morvesk", false},
      {"empty", "", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsValidClientRecord(c.text, kKey), c.valid) << c.what;
}

TEST_F(ProtocolTest, AKeyedListRequestAndConfirmationFollowTheKeyRequest) {
  const std::string listKey = NewKey();
  EXPECT_EQ(listKey.find_first_not_of("0123456789abcdef."), std::string::npos);
  EXPECT_EQ(Deciphered(protocol_.Answer(Form("request_file", listKey))), kList);
  const Reply list = protocol_.Answer(Form("request_file", listKey));
  EXPECT_EQ(Deciphered(list), kList);
  EXPECT_EQ(list.type, RequestType::kRequestFile);
  EXPECT_EQ(list.outcome, Outcome::kOk);
  EXPECT_EQ(list.detail, "request_file answered");
  const Reply confirmed = protocol_.Answer(Form("download_file", NewKey()));
  EXPECT_EQ(Deciphered(confirmed), "download_OK");
  EXPECT_EQ(confirmed.type, RequestType::kDownloadFile);
  EXPECT_EQ(confirmed.outcome, Outcome::kOk);
  EXPECT_EQ(confirmed.detail, "download_file answered");
}

// The user's text, and for the accounts the request's type, the kind of
// outcome and the log's detail.
TEST_F(ProtocolTest, RefusesWithATextForTheUser) {
  const struct {
    const char* what;
    std::string form;
    std::string_view message;
    RequestType type;
    Outcome outcome;
    const char* detail;
  } cases[] = {
      {"record under another key", Form("query_key", Enciphered(Record(), "abcdefghijklmnopqr")),
       messages::kWrongClient, RequestType::kQueryKey, Outcome::kBadRecord,
       "query_key refused: client record"},
      {"record with another key inside",
       Form("query_key", Enciphered(Record("abcdefghijklmnopqr"))), messages::kWrongClient,
       RequestType::kQueryKey, Outcome::kBadRecord, "query_key refused: client record"},
      {"record not enciphered", Form("query_key", Text(Record())), messages::kWrongClient,
       RequestType::kQueryKey, Outcome::kBadRecord, "query_key refused: client record"},
      {"unknown query key", Form("download_file", "0123456789abcdef0123456789abcdef"),
       messages::kUnknownQueryKey, RequestType::kDownloadFile, Outcome::kStaleKey,
       "download_file refused: query key"},
      {"empty query key", Form("request_file", ""), messages::kUnknownQueryKey,
       RequestType::kRequestFile, Outcome::kStaleKey, "request_file refused: query key"},
      {"unknown type", Form("Request_File", NewKey()), messages::kUnknownType, RequestType::kOther,
       Outcome::kRefused, "unknown type"},
      {"field missing", "type=query_key&param1=x&param2=", messages::kMalformed,
       RequestType::kOther, Outcome::kRefused, "fields missing or repeated"},
      {"field twice", Form("query_key", "x") + "&type=request_file", messages::kMalformed,
       RequestType::kOther, Outcome::kRefused, "fields missing or repeated"},
      {"broken escape", "type=query_key&param1=%G0&param2=&param3=", messages::kMalformed,
       RequestType::kOther, Outcome::kRefused, "malformed form"},
  };
  for (const auto& c : cases) {
    const Reply reply = protocol_.Answer(c.form);
    EXPECT_EQ(reply.value, c.message) << c.what;
    EXPECT_EQ(reply.type, c.type) << c.what;
    EXPECT_EQ(reply.outcome, c.outcome) << c.what;
    EXPECT_EQ(reply.detail, c.detail) << c.what;
    EXPECT_FALSE(reply.build) << c.what << ": only a valid record names a build";
  }
}

TEST_F(ProtocolTest, AMissingListIsReportedAsTheServicesOwnFailure) {
  list_.reset();
  const Reply reply = protocol_.Answer(Form("request_file", NewKey()));
  EXPECT_EQ(reply.value, messages::kListUnavailable);
  EXPECT_EQ(reply.type, RequestType::kRequestFile);
  EXPECT_EQ(reply.outcome, Outcome::kInternal);
  EXPECT_EQ(reply.detail, "request_file failed: no file list");
}

// Only the version and the CRC text of the record decide; anything else in a
// record that fails stays refused as before.
TEST(KnownBuildsProtocolTest, IssuesKeysOnlyToListedBuildsAndTellsTheOthersWhereToGoNext) {
  test::TempDir dir;
  test::WriteBytes(dir / "known-builds", "1.0 6B9DF6F\n");
  KnownBuilds known(dir / "known-builds", "https://example.org/morvesk.exe");
  std::string error;
  ASSERT_TRUE(known.Load(&error)) << error;
  QueryKeys keys{std::string(32, 's')};
  Protocol protocol{kKey, keys, [] { return kList; }, &known};
  const std::string refusal = std::string(messages::kUnknownBuild) + known.CurrentProgramUrl();
  auto otherCrc = Record();
  otherCrc["client_crc_file"] = "6B9DF6E";
  auto otherVersion = Record();
  otherVersion["client_version"] = "1.1";
  auto noCrc = Record();
  noCrc["client_crc_file"] = "";
  const struct {
    const char* what;
    std::string record;
    std::string expected;  // the reply's value, or "OK=" for a key
    Outcome outcome;
    std::optional<KnownBuild> build;  // the one the reply names for the figures
  } cases[] = {
      {"listed build", Enciphered(Record()), "OK=", Outcome::kOk, KnownBuild{"1.0", "6B9DF6F"}},
      {"one CRC bit off", Enciphered(otherCrc), refusal, Outcome::kUnknownBuild,
       KnownBuild{"1.0", "6B9DF6E"}},
      {"other version", Enciphered(otherVersion), refusal, Outcome::kUnknownBuild,
       KnownBuild{"1.1", "6B9DF6F"}},
      {"unreadable executable", Enciphered(noCrc), refusal, Outcome::kUnknownBuild,
       KnownBuild{"1.0", ""}},
      {"listed build, wrong key", Enciphered(Record("abcdefghijklmnopqr")),
       std::string(messages::kWrongClient), Outcome::kBadRecord, std::nullopt},
  };
  for (const auto& c : cases) {
    const Reply reply = protocol.Answer(Form("query_key", c.record));
    EXPECT_EQ(reply.value.substr(0, c.expected == "OK=" ? 3 : std::string::npos), c.expected)
        << c.what;
    EXPECT_EQ(reply.type, RequestType::kQueryKey) << c.what;
    EXPECT_EQ(reply.outcome, c.outcome) << c.what;
    EXPECT_EQ(reply.build, c.build) << c.what;
  }
  EXPECT_EQ(refusal,
            "Ошибка! Эта версия программы устарела или изменена! Скачайте текущую версию: "
            "https://example.org/morvesk.exe");
}

TEST(EncipherForEnvelopeTest, EnciphersAgainUntilNoValueEndingAtSignsRemain) {
  AtSignsFirst random;
  const auto value = EncipherForEnvelope("download_OK", kKey, random);
  ASSERT_TRUE(value);
  EXPECT_EQ(random.encipherments, 2);  // the first draw held "@@@"
  EXPECT_EQ(value->find("@@@"), std::string::npos);
  EXPECT_EQ(crypt::DecodeString(*value, kKey), "download_OK");
}

TEST(EncipherForEnvelopeTest, GivesUpWhenEveryDrawHoldsAtSigns) {
  AtSignsFirst random(/*always=*/true);
  EXPECT_FALSE(EncipherForEnvelope("download_OK", kKey, random));
  EXPECT_GT(random.encipherments, 1);
}

TEST(EnvelopeTest, WrapsTheValueOnce) {
  EXPECT_EQ(Envelope("OK=abc"), "<response>OK=abc</response>\n");
}

}  // namespace
}  // namespace morvesk::service
