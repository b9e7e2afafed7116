#include "publisher/aggregator/growth.h"

#include <cstdio>
#include <nlohmann/json.hpp>

#include "common/util/failure.h"
#include "publisher/aggregator/outputs.h"
#include "publisher/publish/generations.h"

namespace morvesk::aggregator {
namespace fs = std::filesystem;
using failure::Fail;

std::optional<std::uintmax_t> CurrentArchiveBytes(const fs::path& area) {
  const auto list = publish::ReadCurrentList(area);
  if (!list) return std::nullopt;
  const auto document = nlohmann::json::parse(*list, nullptr, false);
  const std::string suffix = "/" + std::string(kArchiveFile);
  // A damaged list has no size to compare with; it must not end the run.
  if (!document.is_object() || !document.contains(protocol::kFilesListMember) ||
      !document[protocol::kFilesListMember].is_array()) {
    return std::nullopt;
  }
  for (const auto& file : document[protocol::kFilesListMember]) {
    if (!file.is_object() || !file.contains(protocol::kFileNameMember) ||
        !file[protocol::kFileNameMember].is_string()) {
      continue;
    }
    const auto name = file[protocol::kFileNameMember].get<std::string>();
    if (!name.ends_with(suffix)) continue;
    std::error_code error;
    const auto bytes = fs::file_size(area / name, error);
    if (!error) return bytes;
  }
  return std::nullopt;
}

bool CheckGrowth(const fs::path& area, std::uintmax_t newBytes, double maxGrowth,
                 std::string* error) {
  const auto current = CurrentArchiveBytes(area);
  if (!current || static_cast<double>(newBytes) <= maxGrowth * static_cast<double>(*current)) {
    return true;
  }
  char growth[32];
  std::snprintf(growth, sizeof growth, "%g", maxGrowth);
  return Fail(error, "not published: the new " + std::string(kArchiveFile) + " (" +
                         std::to_string(newBytes) + " bytes) is more than max_growth " + growth +
                         " times the current one (" + std::to_string(*current) +
                         " bytes); --force publishes it");
}

}  // namespace morvesk::aggregator
