#include "aggregator/config.h"

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>

namespace morvesk::aggregator {
namespace {

using Json = nlohmann::json;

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

// A path from the file as it would be found from the file's folder.
std::string FromFolder(const std::filesystem::path& folder, const std::string& path) {
  if (IsWebAddress(path) || std::filesystem::path(path).is_absolute()) return path;
  return (folder / path).lexically_normal().string();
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
  if (name == "archiver" || name == "ca_bundle") {
    if (!value.is_string() || value.get<std::string>().empty()) return false;
    (name == "archiver" ? config->archiver : limits.caBundle) =
        FromFolder(folder, value.get<std::string>());
    return true;
  }
  constexpr long kDay = 86400;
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
  return false;
}

}  // namespace

bool LoadConfigFile(const std::string& file, Config* config, std::string* error) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    *error = "cannot read the configuration file " + file;
    return false;
  }
  const Json document = Json::parse(in, nullptr, false);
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

std::optional<Config> ParseCommandLine(const std::vector<std::string>& args, std::string* error) {
  std::string configFile, archiver, caBundle;
  std::vector<std::string> sources;
  Config config;
  const std::map<std::string, std::string*> single = {{"--config", &configFile},
                                                      {"--out", &config.outDir},
                                                      {"--publish", &config.publishArea},
                                                      {"--archiver", &archiver},
                                                      {"--ca-bundle", &caBundle}};
  for (std::size_t i = 0; i < args.size(); i += 2) {
    if (i + 1 == args.size() || args[i + 1].empty()) {
      *error = "missing value after " + args[i];
      return std::nullopt;
    }
    if (args[i] == "--source") {
      sources.push_back(args[i + 1]);
    } else if (const auto option = single.find(args[i]); option != single.end()) {
      *option->second = args[i + 1];
    } else {
      *error = "unknown option " + args[i];
      return std::nullopt;
    }
  }
  if (config.outDir.empty()) {
    *error = "--out is required";
    return std::nullopt;
  }
  if (!configFile.empty() && !LoadConfigFile(configFile, &config, error)) return std::nullopt;
  config.sources.insert(config.sources.end(), sources.begin(), sources.end());
  if (!archiver.empty()) config.archiver = archiver;
  if (!caBundle.empty()) config.limits.caBundle = caBundle;
  return config;
}

}  // namespace morvesk::aggregator
