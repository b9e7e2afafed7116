// The core without a front: what it makes of each way a front read a post,
// and whether it can serve a run.
#include "publisher/service/core.h"

#include <gtest/gtest.h>

#include "common/protocol/words.h"
#include "publisher/publish/publish.h"
#include "publisher/service/messages.h"
#include "tests/support/tempdir.h"

namespace morvesk::service {
namespace {

namespace fs = std::filesystem;

class CoreTest : public testing::Test {
 protected:
  // A core serving area_ (its list from listFile when given); fails the test
  // when none can be made.
  std::unique_ptr<ServiceCore> NewCore(std::optional<fs::path> listFile = std::nullopt) {
    CoreSetup setup;
    setup.protectKey = "T3st\"\\;$#k=y+% &@9";
    setup.keySecret = std::string(32, 's');
    setup.filesDir = area_.Path();
    setup.listFile = std::move(listFile);
    setup.maxPostBytes = 1000;
    std::unique_ptr<ServiceCore> core;
    std::string error;
    EXPECT_TRUE(ServiceCore::Create(setup, &core, &error)) << error;
    return core;
  }

  test::TempDir area_;
  test::TempDir dir_;
};

// A body that would be answered when whole counts for nothing otherwise.
TEST_F(CoreTest, AnswersEachWayAFrontReadAPost) {
  const auto core = NewCore();
  ASSERT_TRUE(core);
  EXPECT_EQ(core->MaxPostBytes(), 1000u);
  const std::string form = "type=x&param1=k&param2=&param3=";
  const struct {
    PostRead read;
    std::string_view value;
    Outcome outcome;
    const char* detail;
  } cases[] = {
      {PostRead::kWhole, messages::kUnknownType, Outcome::kRefused, "unknown type"},
      {PostRead::kTooLarge, messages::kTooLarge, Outcome::kRefused, "request too large"},
      {PostRead::kMalformed, messages::kMalformed, Outcome::kRefused, "request refused"},
      {PostRead::kFailed, messages::kInternal, Outcome::kInternal, "internal error"},
  };
  for (const auto& c : cases) {
    const Reply reply = core->AnswerPost(c.read, form);
    EXPECT_EQ(reply.value, c.value) << c.detail;
    EXPECT_EQ(reply.type, RequestType::kOther) << c.detail;
    EXPECT_EQ(reply.outcome, c.outcome) << c.detail;
    EXPECT_EQ(reply.detail, c.detail);
  }
}

TEST_F(CoreTest, ARunCanBeServedOnlyWhileTheFileListCanBeRead) {
  test::WriteBytes(dir_ / "source" / "content.m3u", "abc");
  const auto core = NewCore();
  ASSERT_TRUE(core);
  std::string why;
  EXPECT_TRUE(core->CanServeRun(&why)) << "a plain folder lists its files: " << why;

  publish::Publication published;
  std::string error;
  ASSERT_TRUE(publish::PublishGeneration(area_.Path(), dir_ / "source", {}, &published, &error))
      << error;
  EXPECT_TRUE(core->CanServeRun(&why)) << why;

  test::WriteBytes(area_ / "current-list.json.new", "{\"files_list\": ");
  fs::rename(area_ / "current-list.json.new", area_ / "current-list.json");
  EXPECT_FALSE(core->CanServeRun(&why)) << "a published area whose list is broken";
  EXPECT_EQ(why, "no readable file list in " + area_.Path().string());

  const auto listed = NewCore(dir_ / "list.json");
  ASSERT_TRUE(listed);
  EXPECT_FALSE(listed->CanServeRun(&why));
  EXPECT_EQ(why, "cannot read the list file " + (dir_ / "list.json").string());
  test::WriteBytes(dir_ / "list.json", "{\"files_list\": []}");
  EXPECT_TRUE(listed->CanServeRun(&why)) << why;
}

TEST(CoreCreateTest, FailsWithoutItsKnownBuilds) {
  test::TempDir dir;
  CoreSetup setup;
  setup.filesDir = dir.Path();
  setup.knownBuildsFile = dir / "known-builds";
  setup.currentProgramUrl = "https://example.org/morvesk.exe";
  std::unique_ptr<ServiceCore> core;
  std::string error;
  EXPECT_FALSE(ServiceCore::Create(setup, &core, &error));
  EXPECT_EQ(error, "cannot read the known builds file " + (dir / "known-builds").string());
  EXPECT_FALSE(core);
}

}  // namespace
}  // namespace morvesk::service
