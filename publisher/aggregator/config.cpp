#include "publisher/aggregator/config.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>

#include "common/util/readfile.h"
#include "publisher/command_line/command_line.h"

namespace morvesk::aggregator {
namespace {

using Json = nlohmann::json;

constexpr long kDay = 86400;

bool ReadNumber(const Json& value, double min, double max, double* out) {
  if (!value.is_number() || value.get<double>() < min || value.get<double>() > max) return false;
  *out = value.get<double>();
  return true;
}

template <typename Integer>
bool ReadWhole(const Json& value, Integer min, Integer max, Integer* out) {
  if (!value.is_number_integer() || value.get<double>() < static_cast<double>(min) ||
      value.get<double>() > static_cast<double>(max)) {
    return false;
  }
  *out = value.get<Integer>();
  return true;
}

bool ReadListedVariants(const Json& value, ListedVariants* listed) {
  if (value == "best" || value == "all") {
    *listed = value == "all" ? ListedVariants::kAll : ListedVariants::kBest;
    return true;
  }
  return false;
}

// A path from the file as it would be found from the file's folder.
std::string FromFolder(const std::filesystem::path& folder, const std::string& path) {
  // Any address, not only the ones fetched, is kept as written: the run
  // reports it as an address.
  const bool address = path.find("://") != std::string::npos;
  if (address || std::filesystem::path(path).is_absolute()) return path;
  return (folder / path).lexically_normal().string();
}

bool IsPlainText(const Json& value) {
  if (!value.is_string() || value.get<std::string>().empty()) return false;
  const auto text = value.get<std::string>();
  return std::none_of(text.begin(), text.end(),
                      [](unsigned char c) { return c < 0x20 || c == 0x7f; });
}

bool ReadProbeMember(const std::string& name, const Json& value, Config* config) {
  auto& probe = config->probe;
  if (name == "check_streams") {
    if (!value.is_boolean()) return false;
    config->checkStreams = value.get<bool>();
    return true;
  }
  if (name == "probe_user_agent") {
    if (!IsPlainText(value)) return false;
    probe.userAgent = value.get<std::string>();
    return true;
  }
  if (name == "probe_concurrency")
    return ReadWhole<std::size_t>(value, 1, 100000, &probe.concurrency);
  if (name == "probe_per_host") return ReadWhole<std::size_t>(value, 1, 1000, &probe.perHost);
  if (name == "probe_timeout_seconds")
    return ReadWhole<long>(value, 1, kDay, &probe.timeoutSeconds);
  if (name == "probe_retries") return ReadWhole<int>(value, 0, 10, &probe.retries);
  if (name == "probe_memory_mib") {
    std::uint64_t mebibytes = 0;
    if (!ReadWhole<std::uint64_t>(value, 1, 1 << 20, &mebibytes)) return false;
    probe.bodyBytes = mebibytes << 20;
    return true;
  }
  if (name == "probe_budget_seconds") return ReadWhole<long>(value, 1, kDay, &probe.budgetSeconds);
  if (name == "probe_min_bytes") {
    return ReadWhole<std::uint64_t>(value, 1, std::uint64_t{1} << 30, &probe.minBytes);
  }
  if (name == "dead_after_runs")
    return ReadWhole<int>(value, 1, 10000, &config->rules.deadAfterRuns);
  if (name == "drop_after_runs_without_alive") {
    return ReadWhole<int>(value, 1, 100000, &config->rules.dropAfterRunsWithoutAlive);
  }
  return false;
}

// The limits on what a run takes in and publishes.
bool ReadOutputLimit(const std::string& name, const Json& value, Config* config) {
  constexpr std::size_t kMostEntries = 100000000;
  if (name == "max_source_entries") {
    return ReadWhole<std::size_t>(value, 1, kMostEntries, &config->maxSourceEntries);
  }
  if (name == "max_entries") {
    return ReadWhole<std::size_t>(value, 1, kMostEntries, &config->maxEntries);
  }
  if (name == "max_growth") return ReadNumber(value, 1, 1e6, &config->maxGrowth);
  return false;
}

bool ReadMember(const std::string& name, const Json& value, const std::filesystem::path& folder,
                Config* config) {
  auto& limits = config->limits;
  if (name == "sources") {
    if (!value.is_array()) return false;
    for (const auto& source : value) {
      if (!source.is_string() || source.get<std::string>().empty()) return false;
      config->sources.push_back(FromFolder(folder, source.get<std::string>()));
    }
    return true;
  }
  if (name == "mirrors") {
    if (!value.is_array()) return false;
    for (const auto& mirror : value) {
      if (!IsPlainText(mirror)) return false;
      config->mirrors.push_back(mirror.get<std::string>());
    }
    return true;
  }
  if (name == "publish_deadline_seconds") {
    long seconds = 0;
    if (!ReadWhole<long>(value, 1, kDay, &seconds)) return false;
    config->publishDeadline = std::chrono::seconds(seconds);
    return true;
  }
  if (name == "archiver" || name == "ca_bundle" || name == "state_dir") {
    if (!value.is_string() || value.get<std::string>().empty()) return false;
    (name == "archiver"    ? config->archiver
     : name == "ca_bundle" ? config->peers.caBundle
                           : config->stateDir) = FromFolder(folder, value.get<std::string>());
    return true;
  }
  if (name == "textfile_dir") {
    if (!value.is_string() || value.get<std::string>().empty()) return false;
    config->textfileDir = FromFolder(folder, value.get<std::string>());
    return true;
  }
  if (name == "status_group") {
    if (!IsPlainText(value)) return false;
    config->statusGroup = value.get<std::string>();
    return true;
  }
  if (name == "allow_private_addresses" || name == "allow_any_archiver") {
    if (!value.is_boolean()) return false;
    (name == "allow_any_archiver" ? config->allowAnyArchiver : config->peers.allowPrivate) =
        value.get<bool>();
    return true;
  }
  if (name == "max_failed_share") return ReadNumber(value, 0, 1, &config->maxFailedShare);
  if (name == "files_per_folder") {
    return ReadWhole<std::size_t>(value, 1, 1000000, &config->layout.filesPerFolder);
  }
  if (name == "list_variants") return ReadListedVariants(value, &config->layout.listed);
  if (name == "max_source_bytes") {
    return ReadWhole<std::uint64_t>(value, 1, std::uint64_t{1} << 40, &limits.maxBytes);
  }
  if (name == "max_redirects") return ReadWhole<long>(value, 0, 50, &limits.maxRedirects);
  if (name == "connect_timeout_seconds") {
    return ReadWhole<long>(value, 1, kDay, &limits.connectSeconds);
  }
  if (name == "wait_timeout_seconds") return ReadWhole<long>(value, 1, kDay, &limits.waitSeconds);
  if (name == "total_timeout_seconds") {
    return ReadWhole<long>(value, 1, kDay, &limits.totalSeconds);
  }
  if (ReadProbeMember(name, value, config)) return true;
  return ReadOutputLimit(name, value, config);
}

CLI::Validator NotEmpty() {
  return CLI::Validator(
      [](const std::string& value) { return value.empty() ? "needs a value" : std::string(); }, "");
}

// What the command line gives besides the outputs' place, before the file is read.
struct Given {
  std::string configFile, archiver, caBundle, stateDir, textfileDir, statusGroup;
  std::vector<std::string> sources, mirrors;
  bool checkStreams = false;
};

void AddOptions(CLI::App* app, Given* given, Config* config) {
  app->add_option("--config", given->configFile, "the configuration file")->type_name("FILE");
  app->add_option("--out", config->outDir, "folder of the outputs and the report")
      ->type_name("DIR")
      ->required();
  app->add_option("--publish", config->publishArea, "publishes the outputs in this area")
      ->type_name("AREA");
  app->add_flag("--force", config->force, "publishes even past max_growth");
  command_line::AddRepeatable(app, "--mirror", &given->mirrors,
                              "adds to the configuration's mirrors")
      ->type_name("DEST");
  command_line::AddRepeatable(app, "--source", &given->sources,
                              "adds to the configuration's sources")
      ->type_name("URL_OR_PATH");
  app->add_option("--archiver", given->archiver, "the file published as rar.exe")
      ->type_name("PATH");
  app->add_option("--ca-bundle", given->caBundle, "authorities trusted for https sources")
      ->type_name("FILE");
  app->add_flag("--check-streams", given->checkStreams, "checks every stream before writing");
  app->add_option("--state", given->stateDir, "folder of the checks' memory between runs")
      ->type_name("DIR");
  app->add_option("--textfile-dir", given->textfileDir,
                  "folder of node_exporter's textfile collector (default " +
                      std::string(kDefaultTextfileDir) + ")")
      ->type_name("DIR");
  app->add_option("--status-group", given->statusGroup,
                  "the group status.html is given, nginx's workers' (default the aggregator's)")
      ->type_name("GROUP");
  for (CLI::Option* option : app->get_options()) {
    if (option->get_type_size_max() > 0) option->check(NotEmpty());
  }
}

}  // namespace

bool LoadConfigFile(const std::string& file, Config* config, std::string* error) {
  std::string text;
  readfile::ReadFailure failure{};
  if (!readfile::ReadFileCapped(file, readfile::kNoCap, &text, &failure)) {
    *error = "cannot read the configuration file " + file;
    return false;
  }
  const Json document = Json::parse(text, nullptr, false);
  if (document.is_discarded() || !document.is_object()) {
    *error = file + ": not a JSON object";
    return false;
  }
  const auto folder = std::filesystem::path(file).parent_path();
  for (const auto& [name, value] : document.items()) {
    if (!ReadMember(name, value, folder, config)) {
      *error = file + ": unknown member or bad value: \"" + name + "\"";
      return false;
    }
  }
  return true;
}

bool ParseCommandLine(const std::vector<std::string>& args, Config* config, std::string* help,
                      std::string* error) {
  CLI::App app("Gathers source playlists into what the playlist service publishes.",
               "morvesk-aggregate");
  command_line::UseCommonRules(&app);
  Given given;
  AddOptions(&app, &given, config);
  if (!command_line::ParseArguments(&app, args, help, error)) return false;
  if (!help->empty()) return true;
  if (!given.configFile.empty() && !LoadConfigFile(given.configFile, config, error)) return false;
  config->sources.insert(config->sources.end(), given.sources.begin(), given.sources.end());
  config->mirrors.insert(config->mirrors.end(), given.mirrors.begin(), given.mirrors.end());
  if (!given.archiver.empty()) config->archiver = given.archiver;
  if (!given.caBundle.empty()) config->peers.caBundle = given.caBundle;
  if (!given.stateDir.empty()) config->stateDir = given.stateDir;
  if (!given.textfileDir.empty()) config->textfileDir = given.textfileDir;
  if (!given.statusGroup.empty()) config->statusGroup = given.statusGroup;
  config->checkStreams = config->checkStreams || given.checkStreams;
  return true;
}

}  // namespace morvesk::aggregator
