#include "publisher/aggregator/growth.h"

#include <cstdio>

#include "common/util/failure.h"
#include "publisher/aggregator/outputs.h"
#include "publisher/publish/generations.h"

namespace morvesk::aggregator {
namespace fs = std::filesystem;
using failure::Fail;

std::optional<std::uintmax_t> CurrentArchiveBytes(const fs::path& area) {
  // A damaged list has no size to compare with; it must not end the run.
  const auto files = publish::CurrentFiles(area);
  if (!files) return std::nullopt;
  const std::string suffix = "/" + std::string(kArchiveFile);
  for (const protocol::ListedFile& file : *files) {
    if (!file.name.ends_with(suffix)) continue;
    std::error_code error;
    const auto bytes = fs::file_size(area / file.name, error);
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
