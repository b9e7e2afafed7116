// DownloadFiles' handling of the list text, with the network replaced by a
// transfer that records each request and delivers an empty body. Whatever
// the list says, every request goes to the service's file area for a listed
// name in list order, run mode 1 never asks for an executable, and nothing
// is written anywhere but into the program directory itself.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "common/platform/http.h"
#include "common/util/filetools/path_names.h"
#include "fuzz/fuzz_support.h"
#include "program/app/morvesk.h"
#include "settings.h"

namespace {

using morvesk::fuzz::Require;
using Json = nlohmann::json;
namespace fs = std::filesystem;

std::vector<std::string> requestedUrls;

const fs::path& ProgramDir() {
  static const fs::path dir = [] {
    fs::path made = morvesk::fuzz::ScratchDir() / "program";
    fs::create_directory(made);
    return made;
  }();
  return dir;
}

// The "name" members of the listed entries, in list order, as far as the
// list has that shape.
std::vector<std::string> ListedNames(std::string_view listText) {
  std::vector<std::string> names;
  const Json document = Json::parse(listText, nullptr, false);
  if (!document.is_object() || !document.contains("files_list")) return names;
  const Json& list = document["files_list"];
  if (!list.is_array()) return names;
  for (const Json& entry : list) {
    if (entry.is_object() && entry.contains("name") && entry["name"].is_string()) {
      names.push_back(entry["name"].get<std::string>());
    }
  }
  return names;
}

void CheckRequests(const std::vector<std::string>& names, int mode) {
  const std::string prefix = std::string(settings::MainHost) + "/morvesk/";
  std::size_t next = 0;
  for (const std::string& url : requestedUrls) {
    Require(url.starts_with(prefix), "every request goes to the file area");
    while (next < names.size() && prefix + names[next] != url) ++next;
    Require(next < names.size(), "requests follow listed names in list order");
    ++next;
    Require(mode == 2 || morvesk::filetools::ExtractExt(url) != ".exe",
            "run mode 1 never fetches an executable");
  }
}

// Only plain files directly inside the program directory, and nothing
// beside it in the scratch folder.
void CheckWrittenFiles() {
  for (const auto& entry : fs::directory_iterator(morvesk::fuzz::ScratchDir())) {
    Require(entry.path() == ProgramDir(), "nothing is written outside the program directory");
  }
  for (const auto& entry : fs::directory_iterator(ProgramDir())) {
    Require(entry.is_regular_file(), "only plain files land in the program directory");
  }
}

}  // namespace

namespace morvesk::platform {

HttpResult HttpTransfer(const HttpRequest& request, const HttpSink& /*sink*/,
                        const HttpProgress& /*progress*/) {
  Require(request.method == HttpMethod::kGet && request.body.empty() && request.headers.empty(),
          "a file is fetched by a plain GET");
  requestedUrls.push_back(request.url);
  return HttpResult{HttpFailure::kNone, 200, {}};
}

}  // namespace morvesk::platform

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const int mode = data[0] % 2 == 0 ? 1 : 2;
  const std::string listText(reinterpret_cast<const char*>(data + 1), size - 1);
  morvesk::path = ProgramDir().string();
  morvesk::ItemChoose = std::to_string(mode);
  requestedUrls.clear();

  const bool done = morvesk::DownloadFiles(listText);
  if (!Json::accept(listText)) {
    Require(!done && requestedUrls.empty(), "a list that is not JSON fails before any request");
  }
  CheckRequests(ListedNames(listText), mode);
  CheckWrittenFiles();
  morvesk::fuzz::EmptyDir(ProgramDir());
  return 0;
}
