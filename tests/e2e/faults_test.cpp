// The program against a service that misbehaves: closed port, silence,
// broken bodies, bad certificates, oversized and endless replies, hostile
// names, redirects to plain HTTP. Every run must end with its message, exit
// status 0, in time, and leave nothing outside the program directory.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "common/cipher/crypt.h"
#include "common/util/filetools/crc_text.h"
#include "settings.h"
#include "tests/support/fault_server.h"
#include "tests/support/param_name.h"
#include "tests/support/process.h"
#include "tests/support/program_texts.h"
#include "tests/support/tempdir.h"

namespace morvesk::test {
namespace {

namespace fs = std::filesystem;

constexpr int kPort = MORVESK_TEST_PORT;
constexpr int kPlainPort = MORVESK_TEST_PORT + MORVESK_OFFSET_PLAIN_HTTP;
constexpr std::size_t kMiB = 1024 * 1024;

// Enciphered as the service sends values; a text that happens to hold the
// value's end mark is drawn again.
std::string ServiceValue(std::string_view plaintext) {
  while (true) {
    const std::optional<std::string> enciphered =
        crypt::EncodeString(plaintext, settings::ProtectKey);
    if (enciphered && enciphered->find("@@@") == std::string::npos) return *enciphered;
  }
}

std::string Envelope(std::string_view value) {
  return "<response>OK=" + std::string(value) + "</response>";
}

std::string CrcTextOf(std::string_view bytes) {
  TempDir dir;
  const fs::path file = dir / "crc";
  std::ofstream(file, std::ios::binary)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return filetools::crc32(file.string()).value_or("unreadable");
}

std::string ListOf(const std::vector<std::pair<std::string, std::string>>& entries) {
  nlohmann::ordered_json list = {{"files_list", nlohmann::ordered_json::array()}};
  for (const auto& [name, crc] : entries)
    list["files_list"].push_back({{"name", name}, {"crc", crc}});
  // Escaped to ASCII, as the cipher that carries the list takes nothing else.
  return list.dump(-1, ' ', true);
}

// Answers the service script like the real service and leaves every file
// request to the test.
FaultHandler StandIn(std::string list, FaultHandler files) {
  return [list = std::move(list), files = std::move(files)](const FaultRequest& request,
                                                            FaultConnection& connection) {
    if (request.target != "/morvesk/main.php") {
      if (files) files(request, connection);
      return;
    }
    const auto type = request.form.find("type");
    const std::string kind = type == request.form.end() ? "" : type->second;
    if (kind == "query_key") {
      connection.Send(HttpReply(200, Envelope("fault-test-key")));
    } else if (kind == "request_file") {
      connection.Send(HttpReply(200, Envelope(ServiceValue(list))));
    } else if (kind == "download_file") {
      connection.Send(HttpReply(200, Envelope(ServiceValue("download_OK"))));
    } else {
      connection.Send(HttpReply(200, "<response>unknown request</response>"));
    }
  };
}

// A script whose every reply is the given raw bytes.
FaultHandler ScriptReply(std::string raw) {
  return [raw = std::move(raw)](const FaultRequest&, FaultConnection& connection) {
    connection.Send(raw);
  };
}

// Sends head, then pieces of filler until total bytes have gone or the peer
// stops taking them; returns how many filler bytes went.
std::size_t Flood(FaultConnection& connection, std::string_view head, std::size_t total) {
  const std::string piece(kMiB, 'x');
  if (!connection.Send(head)) return 0;
  std::size_t sent = 0;
  while (sent < total && connection.Send(piece)) sent += piece.size();
  return sent;
}

// For runs whose memory is measured: AddressSanitizer, where it is built in,
// keeps up to 256 MiB of freed blocks in quarantine, which would be counted
// as the program's own. The sanitizer's other settings stay as given.
std::vector<std::string> MeasurableMemoryEnv() {
  const char* given = std::getenv("ASAN_OPTIONS");
  return {"ASAN_OPTIONS=" + std::string(given != nullptr ? given : "") + ":quarantine_size_mb=8"};
}

// Largest resident set of any finished child of this test, in MiB.
long PeakChildRssMiB() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  return usage.ru_maxrss / 1024;
}

class FaultsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(root_.Path().empty());
    fs::create_directory(program_);
  }

  // Runs the menu item in the program folder, answers the closing prompt,
  // and checks what every ending shares. Returns what followed the menu.
  std::string RunClient(std::string_view item, double limitSeconds = 120,
                        const std::vector<std::string>& extraEnv = {}) {
    const ProgramResult result = RunProgram(MORVESK_BINARY, {}, program_.string(),
                                            std::string(item) + "\n\n", limitSeconds, extraEnv);
    EXPECT_FALSE(result.timedOut) << "no ending within " << limitSeconds << " s";
    EXPECT_EQ(result.status, 0);
    ExpectNothingOutsideProgram();
    const std::size_t menu = result.out.rfind(kMenuPrompt);
    EXPECT_NE(menu, std::string::npos) << result.out;
    return menu == std::string::npos ? result.out : result.out.substr(menu + kMenuPrompt.size());
  }

  void ExpectNothingOutsideProgram() const {
    for (const auto& entry : fs::directory_iterator(root_.Path())) {
      EXPECT_EQ(entry.path(), program_) << "written outside the program folder";
    }
  }

  std::vector<std::string> ProgramFiles() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(program_)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  TempDir root_;
  const fs::path program_ = root_ / "program";
};

// A run that fails at the first exchange with the given message.
TEST_F(FaultsTest, ClosedServicePortEndsTheRunWithNoReply) {
  EXPECT_EQ(RunClient("1"), ExchangeFailure(kNoReply));
  EXPECT_TRUE(ProgramFiles().empty());
}

// The one run that waits out the real 30-second limit of the exchange.
TEST_F(FaultsTest, ServerThatAcceptsAndNeverAnswersEndsAfterTheLimit) {
  FaultServer server({kPort, "", "", false}, {});
  ASSERT_EQ(server.StartError(), "");
  EXPECT_EQ(RunClient("1", 120), ExchangeFailure(kNoReply));
  EXPECT_GE(server.ConnectionsAccepted(), 1);
}

TEST_F(FaultsTest, BodyCutShortOfItsLengthFailsTheDownload) {
  const std::string whole(100000, 'm');
  FaultServer server(TlsOptions(kPort, "server"),
                     StandIn(ListOf({{"content.m3u", CrcTextOf(whole)}}),
                             [&whole](const FaultRequest&, FaultConnection& connection) {
                               connection.Send(HttpReply(200, whole).substr(0, 5000));
                             }));
  ASSERT_EQ(server.StartError(), "");
  EXPECT_EQ(RunClient("1"), kRunStart + kWaiting +
                                Failed("content.m3u", "Сбой передачи! соединение прервано") +
                                kAborted);
  EXPECT_EQ(ProgramFiles(), std::vector<std::string>{"content.m3u"});
}

TEST_F(FaultsTest, ScriptReplyCutShortOfItsLengthIsNoReply) {
  FaultServer server(
      TlsOptions(kPort, "server"),
      ScriptReply(
          HttpReply(200, Envelope("fault-test-key") + std::string(5000, ' ')).substr(0, 200)));
  ASSERT_EQ(server.StartError(), "");
  EXPECT_EQ(RunClient("1"), ExchangeFailure(kNoReply));
}

class FaultsCertificate : public FaultsTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(FaultsCertificate, UntrustedCertificateIsNoReplyAndNoRequest) {
  FaultServer server(TlsOptions(kPort, GetParam()), StandIn(ListOf({}), {}));
  ASSERT_EQ(server.StartError(), "");
  EXPECT_EQ(RunClient("1"), ExchangeFailure(kNoReply));
  EXPECT_GE(server.ConnectionsAccepted(), 1);
  EXPECT_TRUE(server.Targets().empty()) << "a request went to an unverified server";
}

// From a CA nobody trusts, for another host name, and expired.
INSTANTIATE_TEST_SUITE_P(Faults, FaultsCertificate,
                         ::testing::Values("other-server", "wrong-host", "expired"),
                         [](const auto& row) { return ParamName(row.param); });

TEST_F(FaultsTest, ExchangeReplyFarOverTheCapIsNoReplyInBoundedMemory) {
  FaultServer server(
      TlsOptions(kPort, "server"), [](const FaultRequest&, FaultConnection& connection) {
        Flood(connection, "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n<response>OK=", 1024 * kMiB);
      });
  ASSERT_EQ(server.StartError(), "");
  EXPECT_EQ(RunClient("1", 120, MeasurableMemoryEnv()), ExchangeFailure(kNoReply));
  EXPECT_LT(PeakChildRssMiB(), 256) << "the reply was held far beyond the cap";
}

TEST_F(FaultsTest, EndlessFileBodyIsWrittenInConstantMemory) {
  constexpr std::size_t kOffered = 512 * kMiB;
  std::atomic<std::size_t> sent = 0;
  FaultServer server(
      TlsOptions(kPort, "server"),
      StandIn(ListOf({{"content.m3u", "1234ABCD"}}),
              [&sent](const FaultRequest&, FaultConnection& connection) {
                sent = Flood(connection, "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n", kOffered);
              }));
  ASSERT_EQ(server.StartError(), "");
  const std::string shown = RunClient("1", 300, MeasurableMemoryEnv());
  EXPECT_EQ(shown, kRunStart + kWaiting + Failed("content.m3u", kBadCrc) + kAborted);
  EXPECT_EQ(sent, kOffered);
  EXPECT_EQ(fs::file_size(program_ / "content.m3u"), kOffered);
  EXPECT_LT(PeakChildRssMiB(), 128) << "the body was held in memory";
}

// Mounts a small tmpfs over a folder for the life of the object.
class SmallDisk {
 public:
  explicit SmallDisk(const fs::path& where) : where_(where) {
    mounted_ = mount("tmpfs", where.c_str(), "tmpfs", 0, "size=4m") == 0;
  }
  ~SmallDisk() {
    if (mounted_) umount2(where_.c_str(), MNT_DETACH);
  }
  bool Mounted() const { return mounted_; }

 private:
  fs::path where_;
  bool mounted_ = false;
};

TEST_F(FaultsTest, DiskFullDuringAnEndlessBodyIsReported) {
  SmallDisk disk(program_);
  if (!disk.Mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
  FaultServer server(TlsOptions(kPort, "server"),
                     StandIn(ListOf({{"content.m3u", "1234ABCD"}}),
                             [](const FaultRequest&, FaultConnection& connection) {
                               Flood(connection, "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n",
                                     1024 * kMiB);
                             }));
  ASSERT_EQ(server.StartError(), "");
  EXPECT_EQ(RunClient("1"),
            kRunStart + kWaiting + Failed("content.m3u", "Ошибка записи файла!") + kAborted);
}

TEST_F(FaultsTest, InvalidUtf8ReplyIsNoReply) {
  FaultServer server(TlsOptions(kPort, "server"),
                     ScriptReply(HttpReply(200, "<response>OK=\xff\xfe\xc0\xaf</response>")));
  ASSERT_EQ(server.StartError(), "");
  EXPECT_EQ(RunClient("1"), ExchangeFailure(kNoReply));
}

struct HostileName {
  const char* name;
  const char* fileName;  // where it may land inside the program folder
  const char* outcome;   // the line after the waiting message
};

class FaultsHostileName : public FaultsTest, public ::testing::WithParamInterface<HostileName> {};

TEST_P(FaultsHostileName, ExecutableNamesStayInTheProgramFolder) {
  const std::string body = "MZ not really a program";
  FaultServer server(TlsOptions(kPort, "server"),
                     StandIn(ListOf({{GetParam().name, CrcTextOf(body)}}),
                             [&body](const FaultRequest&, FaultConnection& connection) {
                               connection.Send(HttpReply(200, body));
                             }));
  ASSERT_EQ(server.StartError(), "");
  const std::string shown = RunClient("2");
  EXPECT_TRUE(shown.starts_with(kRunStart + kWaiting + GetParam().outcome + "\n")) << shown;
  EXPECT_TRUE(shown.ends_with("\n" + kAborted)) << shown;
  for (const std::string& name : ProgramFiles()) EXPECT_EQ(name, GetParam().fileName);
  EXPECT_FALSE(fs::exists(program_ / "../../x.exe"));
}

INSTANTIATE_TEST_SUITE_P(
    Faults, FaultsHostileName,
    ::testing::Values(HostileName{"../../x.exe", "x.exe", "x.exe  успешно загружен!"},
                      HostileName{"C:\\x.exe", "x.exe", "x.exe  успешно загружен!"},
                      HostileName{"a:b.exe", "b.exe", "b.exe  успешно загружен!"},
                      HostileName{"CON.exe", "",
                                  "Ошибка скачивания файла: CON.exe  Недопустимое имя файла!"}),
    [](const auto& row) { return ParamName(row.param.name); });

// Destinations Windows would not store as given (a stream, a dropped dot or
// blank, a device) or that would put control bytes on the console. Each is
// refused before its request; the verified file before it stays as it was.
struct RefusedName {
  const char* what;
  std::string name;
  std::string item;
  std::string shown;  // the name as the refusal line shows it
};

void PrintTo(const RefusedName& refused, std::ostream* out) { *out << refused.what; }

class FaultsRefusedName : public FaultsTest, public ::testing::WithParamInterface<RefusedName> {};

TEST_P(FaultsRefusedName, StopsTheRunBeforeItsRequest) {
  const std::string first = "#EXTM3U\nfirst\n";
  FaultServer server(
      TlsOptions(kPort, "server"),
      StandIn(ListOf({{"first.m3u", CrcTextOf(first)}, {GetParam().name, CrcTextOf("")}}),
              [&first](const FaultRequest&, FaultConnection& connection) {
                connection.Send(HttpReply(200, first));
              }));
  ASSERT_EQ(server.StartError(), "");
  const std::string shown = RunClient(GetParam().item);
  EXPECT_EQ(shown, kRunStart + kWaiting + Loaded("content.m3u") +
                       Failed(GetParam().shown, kBadName) + kAborted);
  for (const unsigned char c : shown) EXPECT_TRUE(c == '\n' || (c >= 0x20 && c != 0x7F)) << int{c};
  EXPECT_EQ(shown.find("\xC2\x9B"), std::string::npos);
  const std::vector<std::string> files = {"/morvesk/first.m3u"};
  std::vector<std::string> fetched;
  for (const std::string& target : server.Targets()) {
    if (target != "/morvesk/main.php") fetched.push_back(target);
  }
  EXPECT_EQ(fetched, files);
  EXPECT_EQ(ProgramFiles(), std::vector<std::string>{"content.m3u"});
  std::ifstream kept(program_ / "content.m3u", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), first);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, FaultsRefusedName,
    ::testing::Values(RefusedName{"stream_1", "x.m3u:stream", "1", "x.m3u:stream"},
                      RefusedName{"stream_2", "x.m3u:stream", "2", "x.m3u:stream"},
                      RefusedName{"trailing_dot_1", "list.m3u.", "1", "list.m3u."},
                      RefusedName{"trailing_dot_2", "list.m3u.", "2", "list.m3u."},
                      RefusedName{"trailing_blank_1", "list.m3u ", "1", "list.m3u "},
                      RefusedName{"trailing_blank_2", "list.m3u ", "2", "list.m3u "},
                      RefusedName{"escape_in_extension_1", "a.m3u\x1b[2J", "1", "a.m3u?[2J"},
                      RefusedName{"escape_in_extension_2", "a.m3u\x1b[2J", "2", "a.m3u?[2J"},
                      RefusedName{"c1_control_in_extension", "a.m3u\u009b2J", "1", "a.m3u?2J"},
                      RefusedName{"escape_and_bell_in_executable",
                                  "a\x1b]0;t\x07"
                                  "b.exe",
                                  "2", "a?]0;t?b.exe"},
                      RefusedName{"superscript_device", "COM\u00b9.exe", "2", "COM\u00b9.exe"},
                      RefusedName{"device_with_blank", "nul .exe", "2", "nul .exe"}),
    [](const ::testing::TestParamInfo<RefusedName>& param) { return param.param.what; });

// A service's error text keeps its line feeds and tabs; no other control
// character of it reaches the console.
TEST_F(FaultsTest, ServiceErrorTextIsShownWithoutControlCharacters) {
  FaultServer server(TlsOptions(kPort, "server"),
                     ScriptReply(HttpReply(
                         200, "<response>Доступ\x1b]0;x\x07 закрыт\r\nдо\tзавтра\x7f</response>")));
  ASSERT_EQ(server.StartError(), "");
  EXPECT_EQ(RunClient("1"), ExchangeFailure("Доступ?]0;x? закрыт?\nдо\tзавтра?"));
}

enum class Redirected { kScript, kFile };

class FaultsRedirect : public FaultsTest, public ::testing::WithParamInterface<Redirected> {};

TEST_P(FaultsRedirect, RedirectToPlainHttpIsNotFollowed) {
  FaultServer plain({kPlainPort, "", "", true}, ScriptReply(HttpReply(200, Envelope("plain"))));
  ASSERT_EQ(plain.StartError(), "");
  const auto toPlain = [](const FaultRequest& request, FaultConnection& connection) {
    const std::string location = "http://127.0.0.1:" + std::to_string(kPlainPort) + request.target;
    connection.Send(HttpReply(302, "", "Location: " + location + "\r\n"));
  };
  const bool script = GetParam() == Redirected::kScript;
  FaultServer server(
      TlsOptions(kPort, "server"),
      script ? FaultHandler(toPlain) : StandIn(ListOf({{"content.m3u", "1234ABCD"}}), toPlain));
  ASSERT_EQ(server.StartError(), "");
  const std::string shown = RunClient("1");
  if (script) {
    EXPECT_EQ(shown, ExchangeFailure(kNoReply));
  } else {
    EXPECT_EQ(shown, kRunStart + kWaiting +
                         Failed("content.m3u", "Сбой передачи! недопустимое перенаправление") +
                         kAborted);
  }
  EXPECT_EQ(plain.ConnectionsAccepted(), 0) << "plain HTTP was used";
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultsRedirect,
                         ::testing::Values(Redirected::kScript, Redirected::kFile),
                         [](const auto& row) {
                           return row.param == Redirected::kScript ? "script" : "file";
                         });

}  // namespace
}  // namespace morvesk::test
