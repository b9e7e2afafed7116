// Load on the playlist service: N simulated clients, each doing whole item-1
// runs over one fresh TLS connection (key request, list, the listed files but
// executables, key request, confirmation), with real enciphered records and
// every file checked against the list's CRC. Then the same generator does
// runs of as many plain GETs of static files: the cost floor nginx sets. Last,
// the protocol runs again while SLOW connections hold posts whose bodies never
// come. Exits 1 when a run failed or a goal was missed.
//   service_load --url https://localhost:PORT --ca CA --protect-key-file FILE
//                [--clients N] [--seconds S] [--slow N]   (--help tells more)
#include <curl/curl.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/cipher/crypt.h"
#include "common/platform/crc32.h"
#include "common/protocol/file_list.h"
#include "common/protocol/words.h"
#include "program/app/morvesk.h"
#include "program/exchange/srvquery.h"
#include "publisher/command_line/command_line.h"
#include "publisher/service/options.h"

namespace {

using Clock = std::chrono::steady_clock;
using morvesk::crypt::DecodeString;
using morvesk::protocol::ListedFile;
namespace protocol = morvesk::protocol;

struct Settings {
  std::string url;  // https://host:port
  std::string ca;
  std::string protectKey;
  int clients = 200;
  int seconds = 10;
  int slow = 1000;
  bool protocolOnly = false;
};

std::string CrcText(const std::string& bytes) {
  const std::uint32_t crc = morvesk::platform::Crc32Update(
      0, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  char text[16];
  std::snprintf(text, sizeof text, "%X", crc);
  return crc == 0 ? "" : text;
}

// The envelope's value after "OK=", or nullopt.
std::optional<std::string> OkValue(const std::string& body) {
  const std::string start =
      std::string(protocol::kEnvelopeBegin) + std::string(protocol::kValueBegin);
  const std::size_t begin = body.find(start);
  const std::size_t end = body.find(protocol::kEnvelopeEnd);
  if (begin == std::string::npos || end == std::string::npos || end < begin + start.size())
    return {};
  return body.substr(begin + start.size(), end - begin - start.size());
}

// The listed files but the executables, which item 1 leaves alone.
std::optional<std::vector<ListedFile>> ParseList(const std::string& document) {
  auto files = protocol::ReadFileList(document);
  if (files)
    std::erase_if(*files, [](const ListedFile& file) { return file.name.ends_with(".exe"); });
  return files;
}

// One request: a post of the protocol, or a GET of a file with its CRC.
struct Step {
  enum Kind { kKeyRequest, kList, kConfirm, kFile } kind;
  std::string file;
  std::optional<std::string> crc;  // nullopt: a listed "crc" no file matches
};

class Client {
 public:
  // staticFiles: what static-only runs fetch; protocol runs fill it when empty.
  Client(const Settings& settings, const std::vector<std::string>& keyRequestForms, CURLM* multi,
         bool staticOnly, std::vector<ListedFile>& staticFiles)
      : settings_(settings),
        keyRequestForms_(keyRequestForms),
        multi_(multi),
        staticOnly_(staticOnly),
        staticFiles_(staticFiles),
        easy_(curl_easy_init()) {}
  ~Client() { curl_easy_cleanup(easy_); }

  CURL* Easy() const { return easy_; }

  void StartRun() {
    runStart_ = Clock::now();
    steps_.clear();
    if (staticOnly_) {
      // As many requests as a protocol run: four posts and the files.
      for (int i = 0; i < 4; ++i)
        steps_.push_back({Step::kFile, staticFiles_[0].name, staticFiles_[0].crc});
      for (const auto& file : staticFiles_) steps_.push_back({Step::kFile, file.name, file.crc});
    } else {
      steps_.push_back({Step::kKeyRequest, "list", ""});
    }
    first_ = true;
    Issue();
  }

  // Handles a finished transfer; true when a run ended (ok tells how).
  bool Finish(CURLcode result, bool* ok) {
    long status = 0;
    curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status);
    const Step step = steps_.front();
    steps_.erase(steps_.begin());
    const bool good = result == CURLE_OK && status == 200 && Accept(step);
    if (!good || steps_.empty()) {
      *ok = good;
      return true;
    }
    Issue();
    return false;
  }

  double RunMilliseconds() const {
    return std::chrono::duration<double, std::milli>(Clock::now() - runStart_).count();
  }

 private:
  bool Accept(const Step& step) {
    switch (step.kind) {
      case Step::kKeyRequest: {
        const auto key = OkValue(body_);
        if (!key) return false;
        steps_.insert(steps_.begin(),
                      {step.file == "list" ? Step::kList : Step::kConfirm, *key, ""});
        return true;
      }
      case Step::kList: {
        const auto value = OkValue(body_);
        const auto files =
            value ? ParseList(DecodeString(*value, settings_.protectKey)) : std::nullopt;
        if (!files || files->empty()) return false;
        for (const auto& file : *files) steps_.push_back({Step::kFile, file.name, file.crc});
        if (staticFiles_.empty()) staticFiles_ = *files;
        steps_.push_back({Step::kKeyRequest, "confirm", ""});
        return true;
      }
      case Step::kConfirm: {
        const auto value = OkValue(body_);
        return value && DecodeString(*value, settings_.protectKey) == protocol::kDownloadConfirmed;
      }
      case Step::kFile:
        return CrcText(body_) == step.crc;
    }
    return false;
  }

  void Issue() {
    const Step& step = steps_.front();
    body_.clear();
    curl_multi_remove_handle(multi_, easy_);
    curl_easy_reset(easy_);
    curl_easy_setopt(easy_, CURLOPT_CAINFO, settings_.ca.c_str());
    curl_easy_setopt(easy_, CURLOPT_SSL_SESSIONID_CACHE, 0L);  // a new program each run
    curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &Client::Collect);
    curl_easy_setopt(easy_, CURLOPT_WRITEDATA, &body_);
    curl_easy_setopt(easy_, CURLOPT_TIMEOUT, 30L);
    // One TLS connection per run: fresh at its start, closed at its end.
    curl_easy_setopt(easy_, CURLOPT_FRESH_CONNECT, first_ ? 1L : 0L);
    curl_easy_setopt(
        easy_, CURLOPT_FORBID_REUSE,
        steps_.size() == 1 && step.kind != Step::kKeyRequest && step.kind != Step::kList ? 1L : 0L);
    first_ = false;
    if (step.kind == Step::kFile) {
      url_ = settings_.url + std::string(protocol::kFileAreaPrefix) + step.file;
      curl_easy_setopt(easy_, CURLOPT_URL, url_.c_str());
    } else {
      url_ = settings_.url + std::string(protocol::kScriptPath);
      curl_easy_setopt(easy_, CURLOPT_URL, url_.c_str());
      form_ = Form(step);
      curl_easy_setopt(easy_, CURLOPT_POSTFIELDS, form_.c_str());
    }
    curl_multi_add_handle(multi_, easy_);
  }

  std::string Form(const Step& step) {
    if (step.kind == Step::kKeyRequest) return keyRequestForms_[next_++ % keyRequestForms_.size()];
    const std::string_view type =
        step.kind == Step::kList ? protocol::kRequestFile : protocol::kDownloadFile;
    return morvesk::srvquery::FormEncode(type, step.file, "", "");
  }

  static std::size_t Collect(char* data, std::size_t size, std::size_t count, void* body) {
    static_cast<std::string*>(body)->append(data, size * count);
    return size * count;
  }

  const Settings& settings_;
  const std::vector<std::string>& keyRequestForms_;
  CURLM* multi_;
  const bool staticOnly_;
  std::vector<ListedFile>& staticFiles_;
  CURL* easy_;
  std::vector<Step> steps_;
  std::string body_, url_, form_;
  std::size_t next_ = 0;
  bool first_ = true;
  Clock::time_point runStart_;
};

struct Figures {
  double runsPerSecond = 0, p50 = 0, p99 = 0;
  double cpuPerRun = 0;  // the generator's own milliseconds
  int runs = 0, errors = 0;
};

// CPU time this process has spent so far, in milliseconds.
double OwnCpuMs() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto ms = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_usec) / 1000.0;
  };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

double Percentile(std::vector<double> values, double share) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1,
                         static_cast<std::size_t>(share * static_cast<double>(values.size())))];
}

std::size_t Stall(char*, std::size_t, std::size_t, void*) { return CURL_READFUNC_PAUSE; }

// A post of 1,000 bytes whose body never comes: a connection a slow client holds.
CURL* SlowPost(const Settings& settings, const std::string& url) {
  CURL* easy = curl_easy_init();
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_CAINFO, settings.ca.c_str());
  curl_easy_setopt(easy, CURLOPT_POST, 1L);
  curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE, 1000L);
  curl_easy_setopt(easy, CURLOPT_READFUNCTION, &Stall);
  curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L);
  return easy;
}

// Drives the transfers until every slow post has its connection (TLS done,
// headers sent), so the measured runs do not wait behind their handshakes.
void HoldSlowPosts(CURLM* multi, const std::vector<CURL*>& posts) {
  const auto giveUp = Clock::now() + std::chrono::seconds(20);
  const auto connected = [](CURL* easy) {
    curl_off_t pretransfer = 0;
    curl_easy_getinfo(easy, CURLINFO_PRETRANSFER_TIME_T, &pretransfer);
    return pretransfer > 0;
  };
  while (Clock::now() < giveUp && !std::all_of(posts.begin(), posts.end(), connected)) {
    int running = 0;
    curl_multi_perform(multi, &running);
    curl_multi_poll(multi, nullptr, 0, 50, nullptr);
  }
}

Figures Load(const Settings& settings, const std::vector<std::string>& keyRequestForms,
             bool staticOnly, std::vector<ListedFile>& staticFiles, int slow = 0) {
  const double cpuBefore = OwnCpuMs();
  CURLM* multi = curl_multi_init();
  const std::string mainUrl = settings.url + std::string(protocol::kScriptPath);
  std::vector<CURL*> slowPosts;
  for (int i = 0; i < slow; ++i) {
    slowPosts.push_back(SlowPost(settings, mainUrl));
    curl_multi_add_handle(multi, slowPosts.back());
  }
  HoldSlowPosts(multi, slowPosts);
  std::vector<std::unique_ptr<Client>> clients;
  std::map<CURL*, Client*> byHandle;
  for (int i = 0; i < settings.clients; ++i) {
    clients.push_back(
        std::make_unique<Client>(settings, keyRequestForms, multi, staticOnly, staticFiles));
    byHandle[clients.back()->Easy()] = clients.back().get();
    clients.back()->StartRun();
  }
  Figures figures;
  std::vector<double> times;
  const auto start = Clock::now();
  const auto end = start + std::chrono::seconds(settings.seconds);
  int active = settings.clients;
  while (active > 0) {
    int running = 0;
    curl_multi_perform(multi, &running);
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
      if (message->msg != CURLMSG_DONE || !byHandle.contains(message->easy_handle)) continue;
      Client* client = byHandle[message->easy_handle];
      bool ok = false;
      if (!client->Finish(message->data.result, &ok)) continue;
      ++figures.runs;
      if (!ok) ++figures.errors;
      times.push_back(client->RunMilliseconds());
      if (Clock::now() < end) {
        client->StartRun();
      } else {
        curl_multi_remove_handle(multi, client->Easy());
        --active;
      }
    }
    curl_multi_poll(multi, nullptr, 0, 50, nullptr);
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  for (CURL* easy : slowPosts) {
    curl_multi_remove_handle(multi, easy);
    curl_easy_cleanup(easy);
  }
  clients.clear();
  curl_multi_cleanup(multi);
  figures.runsPerSecond = figures.runs / seconds;
  figures.p50 = Percentile(times, 0.50);
  figures.p99 = Percentile(times, 0.99);
  figures.cpuPerRun = figures.runs > 0 ? (OwnCpuMs() - cpuBefore) / figures.runs : 0;
  return figures;
}

void Print(const char* name, const Figures& f) {
  std::printf(
      "%-12s runs/s %8.1f  p50 %7.1f ms  p99 %7.1f ms  runs %6d  errors %d  generator CPU/run "
      "%.2f ms\n",
      name, f.runsPerSecond, f.p50, f.p99, f.runs, f.errors, f.cpuPerRun);
}

bool ReadSettings(const std::vector<std::string>& args, Settings* settings, std::string* help,
                  std::string* error) {
  using morvesk::command_line::WholeNumber;
  CLI::App app("Whole item-1 runs against static-only runs on the playlist service.",
               "service_load");
  morvesk::command_line::UseCommonRules(&app);
  std::string keyFile;
  app.add_option("--url", settings->url, "the service")->type_name("https://HOST:PORT")->required();
  app.add_option("--ca", settings->ca, "authorities trusted")->type_name("FILE")->required();
  app.add_option("--protect-key-file", keyFile, "the protection key")
      ->type_name("FILE")
      ->required();
  app.add_option("--clients", settings->clients, "simulated clients")
      ->type_name("N")
      ->capture_default_str()
      ->transform(WholeNumber(1, 100000, "needs a number from 1 to 100000"));
  app.add_option("--seconds", settings->seconds, "length of each measurement")
      ->type_name("S")
      ->capture_default_str()
      ->transform(WholeNumber(0, 3600, "needs a number from 0 to 3600"));
  app.add_option("--slow", settings->slow, "connections holding posts whose bodies never come")
      ->type_name("N")
      ->capture_default_str()
      ->transform(WholeNumber(0, 100000, "needs a number from 0 to 100000"));
  app.add_flag("--protocol-only", settings->protocolOnly,
               "measures the protocol runs alone, to set beside another such measurement");
  if (!morvesk::command_line::ParseArguments(&app, args, help, error)) return false;
  return !help->empty() ||
         morvesk::service::ReadProtectKeyFile(keyFile, &settings->protectKey, error);
}

}  // namespace

int main(int argc, char** argv) {
  Settings settings;
  std::string help, error;
  if (!ReadSettings({argv + 1, argv + argc}, &settings, &help, &error)) {
    std::fprintf(stderr, "service_load: %s\n", error.c_str());
    return 2;
  }
  if (!help.empty()) {
    std::fputs(help.c_str(), stdout);
    return 0;
  }
  curl_global_init(CURL_GLOBAL_DEFAULT);
  // Key requests made beforehand, so the generator spends its time on the
  // exchange (the clients it stands for run on other machines); each is still
  // a real record with fresh noise, form-encoded as the program sends it.
  std::vector<std::string> keyRequestForms;
  for (int i = 0; i < 256; ++i) {
    const std::string record =
        morvesk::ClientRecordText("LoadTest-" + std::to_string(i), "1a-2b-3c-4d-5e", "1A2B3C");
    const auto enciphered = morvesk::crypt::EncodeString(record, settings.protectKey);
    keyRequestForms.push_back(
        morvesk::srvquery::FormEncode(protocol::kQueryKey, enciphered.value_or(""), "", ""));
  }
  // One run first finds the current files, which the static-only runs get.
  Settings probe = settings;
  probe.clients = 1;
  probe.seconds = 0;
  std::vector<ListedFile> files;
  const Figures check = Load(probe, keyRequestForms, false, files);
  if (check.errors != 0 || files.empty()) {
    std::fprintf(stderr, "service_load: a single run against %s failed\n", settings.url.c_str());
    return 1;
  }
  std::printf("%d clients, %d s each, %zu files per run\n", settings.clients, settings.seconds,
              files.size());
  // Each figure as soon as it is measured: bench/service_load.sh reads the
  // CPU time of every process between the phases.
  std::fflush(stdout);
  const Figures protocol = Load(settings, keyRequestForms, false, files);
  Print("protocol", protocol);
  std::fflush(stdout);
  if (settings.protocolOnly) {
    curl_global_cleanup();
    return protocol.errors == 0 ? 0 : 1;
  }
  const Figures floor = Load(settings, keyRequestForms, true, files);
  Print("static-only", floor);
  std::fflush(stdout);
  const double runsRatio = protocol.runsPerSecond / floor.runsPerSecond;
  const double p99Ratio = protocol.p99 / floor.p99;
  std::printf("protocol/static-only: runs/s %.2f (goal >= 0.6), p99 %.2f (goal <= 2)\n", runsRatio,
              p99Ratio);
  bool goalsMet = runsRatio >= 0.6 && p99Ratio <= 2;
  Figures held;
  if (settings.slow > 0) {
    held = Load(settings, keyRequestForms, false, files, settings.slow);
    Print(("+" + std::to_string(settings.slow) + " slow").c_str(), held);
    std::printf("with slow connections/without: p99 %.2f (goal <= 2)\n", held.p99 / protocol.p99);
    goalsMet = goalsMet && held.p99 / protocol.p99 <= 2;
  }
  curl_global_cleanup();
  if (!goalsMet) std::printf("service_load: a goal was missed\n");
  return goalsMet && protocol.errors == 0 && floor.errors == 0 && held.errors == 0 ? 0 : 1;
}
