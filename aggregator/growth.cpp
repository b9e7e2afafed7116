/*
 * Guards a publish area against an archive that has grown suspiciously large, by comparing the new
 * size with that of the archive now published there. The current one is found through the area's
 * list of files, and its size is read from disk.
 */
#include "aggregator/growth.h"

#include <cstdio>
#include <nlohmann/json.hpp>

#include "aggregator/outputs.h"
#include "server/generations.h"

namespace morvesk::aggregator {
namespace fs = std::filesystem;

std::optional<std::uintmax_t> CurrentArchiveBytes(const fs::path& area) {
  const auto list = server::ReadCurrentList(area);
  if (!list) return std::nullopt;
  const auto document = nlohmann::json::parse(*list, nullptr, false);
  // The leading slash makes the whole file name match, so a longer name that merely ends alike is
  // passed over.
  const std::string suffix = std::string("/") + kArchiveFile;
  for (const auto& file : document.value("files_list", nlohmann::json::array())) {
    const auto name = file.is_object() ? file.value("name", "") : "";
    if (!name.ends_with(suffix)) continue;
    std::error_code error;
    const auto bytes = fs::file_size(area / name, error);
    if (!error) return bytes;
  }
  return std::nullopt;
}

// Returns an empty text when publishing may go on, also when no current archive is found. The
// limit itself passes: at 100 bytes and a growth of 1.5, 150 is accepted and 151 refused.
std::string CheckGrowth(const fs::path& area, std::uintmax_t newBytes, double maxGrowth) {
  const auto current = CurrentArchiveBytes(area);
  if (!current || static_cast<double>(newBytes) <= maxGrowth * static_cast<double>(*current)) {
    return "";
  }
  char growth[32];
  std::snprintf(growth, sizeof growth, "%g", maxGrowth);
  return std::string("not published: the new ") + kArchiveFile + " (" + std::to_string(newBytes) +
         " bytes) is more than max_growth " + growth + " times the current one (" +
         std::to_string(*current) + " bytes); --force publishes it";
}

}  // namespace morvesk::aggregator
