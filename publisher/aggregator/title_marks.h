// The quality marks public lists put at the end of a title: "(1080p)",
// "(576i)", "HD", "FHD", "UHD", "SD", "4K", "8K", "[Geo-blocked]",
// "[Not 24/7]", each as a word of its own or in round or square brackets.
// They tell variants of one channel apart; the rest of the title names the
// channel. Pure functions, no failure case.
#pragma once

#include <string_view>

namespace morvesk::aggregator {

struct TitleMarks {
  // The title without the marks at its end, trimmed; a view into the title.
  // Empty when the title is nothing but marks.
  std::string_view channel;
  // The height the marks give: a "(NNNp)" mark's number, or else the most of
  // the words (SD 576, HD 720, FHD 1080, UHD and 4K 2160, 8K 4320); 0 without.
  int height = 0;
};

// Only marks at the end count: "HD life" is a channel of its own, "Любимый
// HD/ТНТ4" names one too.
TitleMarks ReadTitleMarks(std::string_view title);

}  // namespace morvesk::aggregator
