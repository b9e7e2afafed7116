#include "publisher/aggregator/glance/glance.h"

#include "publisher/aggregator/glance/run_history.h"
#include "publisher/aggregator/glance/status_page.h"
#include "publisher/aggregator/glance/textfile.h"

namespace morvesk::aggregator {
namespace fs = std::filesystem;

void ShowAtAGlance(const Config& config, RunReport* report) {
  auto& glance = report->glance;
  std::error_code ignored;
  // A run that failed early has not made it; the report goes there too.
  fs::create_directories(config.outDir, ignored);
  auto loaded = LoadRunHistory(config.outDir);
  glance.history = std::move(loaded.note);
  auto& history = loaded.history;
  AddRun(RecordOf(*report), &history);
  if (std::string error; !SaveRunHistory(config.outDir, history, &error)) {
    glance.history += (glance.history.empty() ? "" : "; ") + error;
  }
  if (std::string error; !WriteStatusPage(config.outDir, StatusPageHtml(history, *report),
                                          config.statusGroup, &error)) {
    glance.statusPage = error;
  }
  std::string text, error;
  if (!TextfileText(history, &text, &error) || !WriteTextfile(config.textfileDir, text, &error)) {
    glance.textfile = error;
  }
}

}  // namespace morvesk::aggregator
