/*
 * Builds the Config of a run from the command line and an optional JSON file. Arguments are
 * gathered first, the file is then read into the Config, and the gathered values are laid over it,
 * so the command line wins for single values while lists are joined. Members of the file go
 * through ReadMember, ReadProbeMember and ReadOutputLimit, which answer false both for an unknown
 * name and for a bad value. A failed load can leave the Config partly filled, so it must not be
 * used after an error.
 */
#include "aggregator/config.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>

#include "util/readfile.h"

namespace morvesk::aggregator {
namespace {

using Json = nlohmann::json;

constexpr long kDay = 86400;

// Both bounds are allowed values. On false *out keeps what it held.
bool ReadNumber(const Json& value, double min, double max, double* out) {
  if (!value.is_number() || value.get<double>() < min || value.get<double>() > max) return false;
  *out = value.get<double>();
  return true;
}

// Accepts only numbers written as integers, so 5 passes and 5.0 does not. The range is tested as a
// double before the value is converted, because a conversion first could wrap: 4294967297 read
// into a 32-bit int would become 1 and pass a range of 0 to 10.
template <typename Integer>
bool ReadWhole(const Json& value, Integer min, Integer max, Integer* out) {
  if (!value.is_number_integer() || value.get<double>() < static_cast<double>(min) ||
      value.get<double>() > static_cast<double>(max)) {
    return false;
  }
  *out = value.get<Integer>();
  return true;
}

// A path from the file as it would be found from the file's folder.
std::string FromFolder(const std::filesystem::path& folder, const std::string& path) {
  // Any address, not only the ones fetched, is kept as written: the run
  // reports it as an address.
  const bool address = path.find("://") != std::string::npos;
  // An absolute path does not depend on the folder. A relative one is joined and tidied by its
  // text alone: folder /a/b with ../c gives /a/c, whether or not the file exists.
  if (address || std::filesystem::path(path).is_absolute()) return path;
  return (folder / path).lexically_normal().string();
}

// True for a string that is not empty and has no control characters, line breaks included. The
// bytes are looked at as unsigned, since as signed ones the bytes of non-ASCII UTF-8 letters would
// be negative and fail the test against 0x20.
bool IsPlainText(const Json& value) {
  if (!value.is_string() || value.get<std::string>().empty()) return false;
  const auto text = value.get<std::string>();
  return std::none_of(text.begin(), text.end(),
                      [](unsigned char c) { return c < 0x20 || c == 0x7f; });
}

// False means either that the name belongs elsewhere or that its value is bad. ReadMember need not
// tell the two apart: it goes on to ReadOutputLimit, which knows none of these names and so
// answers false as well.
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
  // Both entry counts share this upper bound, and neither accepts 0, so no value here stands for
  // "no limit".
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

// Paths are resolved against folder, while mirrors are stored as written. List members append to
// the Config, and entries before a bad one stay in it although the result is false.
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
  // The three path members share one check and differ only in where the result goes. A name added
  // to this condition needs its own branch in the choice below, or it would land in stateDir.
  if (name == "archiver" || name == "ca_bundle" || name == "state_dir") {
    if (!value.is_string() || value.get<std::string>().empty()) return false;
    (name == "archiver"    ? config->archiver
     : name == "ca_bundle" ? limits.caBundle
                           : config->stateDir) = FromFolder(folder, value.get<std::string>());
    return true;
  }
  if (name == "allow_private_addresses") {
    if (!value.is_boolean()) return false;
    limits.allowPrivate = value.get<bool>();
    return true;
  }
  if (name == "max_failed_share") return ReadNumber(value, 0, 1, &config->maxFailedShare);
  if (name == "files_per_folder") {
    return ReadWhole<std::size_t>(value, 1, 1000000, &config->filesPerFolder);
  }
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

}  // namespace

bool LoadConfigFile(const std::string& file, Config* config, std::string* error) {
  std::string text;
  readfile::ReadFailure failure{};
  if (!readfile::ReadFileCapped(file, readfile::kNoCap, &text, &failure)) {
    *error = "cannot read the configuration file " + file;
    return false;
  }
  // With exceptions turned off, a syntax error gives a discarded value, so bad JSON becomes an
  // ordinary error text.
  const Json document = Json::parse(text, nullptr, false);
  if (document.is_discarded() || !document.is_object()) {
    *error = file + ": not a JSON object";
    return false;
  }
  // For a bare file name the parent path is empty, and relative paths then count from the working
  // directory.
  const auto folder = std::filesystem::path(file).parent_path();
  for (const auto& [name, value] : document.items()) {
    if (!ReadMember(name, value, folder, config)) {
      *error = file + ": unknown member or bad value: \"" + name + "\"";
      return false;
    }
  }
  return true;
}

// Options may come in any order, and a single-valued option given twice keeps its last value.
// --out and --publish go straight into the Config because no member of the file sets them.
std::optional<Config> ParseCommandLine(const std::vector<std::string>& args, std::string* error) {
  // Held apart until the file has been read; written into the Config at once, they would be
  // overwritten by it.
  std::string configFile, archiver, caBundle, stateDir;
  std::vector<std::string> sources, mirrors;
  bool checkStreams = false;
  Config config;
  const std::map<std::string, std::string*> single = {
      {"--config", &configFile}, {"--out", &config.outDir},  {"--publish", &config.publishArea},
      {"--archiver", &archiver}, {"--ca-bundle", &caBundle}, {"--state", &stateDir}};
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--force") {  // flags, without a value
      config.force = true;
      continue;
    }
    if (args[i] == "--check-streams") {
      checkStreams = true;
      continue;
    }
    // An empty value counts as missing, which lets an empty string below mean "option not given".
    // This test comes before the name is looked up, so an unknown option at the very end is
    // reported as lacking a value.
    if (i + 1 == args.size() || args[i + 1].empty()) {
      *error = "missing value after " + args[i];
      return std::nullopt;
    }
    const auto& option = args[i];
    const auto& value = args[++i];
    if (option == "--source" || option == "--mirror") {
      (option == "--source" ? sources : mirrors).push_back(value);
    } else if (const auto known = single.find(option); known != single.end()) {
      *known->second = value;
    } else {
      *error = "unknown option " + option;
      return std::nullopt;
    }
  }
  if (config.outDir.empty()) {
    *error = "--out is required";
    return std::nullopt;
  }
  if (!configFile.empty() && !LoadConfigFile(configFile, &config, error)) return std::nullopt;
  // Command line sources go after those of the file and so rank below them in precedence.
  config.sources.insert(config.sources.end(), sources.begin(), sources.end());
  config.mirrors.insert(config.mirrors.end(), mirrors.begin(), mirrors.end());
  if (!archiver.empty()) config.archiver = archiver;
  if (!caBundle.empty()) config.limits.caBundle = caBundle;
  if (!stateDir.empty()) config.stateDir = stateDir;
  // The flag can turn the checks on, but its absence does not turn off what the file asked for.
  config.checkStreams = config.checkStreams || checkStreams;
  // Copied last, so the stream checks use the certificate file and address permission that hold
  // after the command line was applied.
  config.probe.caBundle = config.limits.caBundle;
  config.probe.allowPrivate = config.limits.allowPrivate;
  return config;
}

}  // namespace morvesk::aggregator
