#include "publisher/aggregator/channels.h"

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <memory>
#include <numeric>
#include <unordered_map>

#include "common/text/ascii.h"
#include "common/util/failure.h"
#include "publisher/aggregator/title_marks.h"

namespace morvesk::aggregator {
using failure::Fail;
using text::TrimBlanks;
namespace {

// Between the parts of a key: RemoveControls took every C0 control out of
// the sources' text.
constexpr char kKeySeparator = '\x1f';

const icu::Normalizer2* CaseFolding() {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* folding = icu::Normalizer2::getNFKCCasefoldInstance(status);
  return U_SUCCESS(status) ? folding : nullptr;
}

bool IsSeparator(char16_t c) {
  return c == u' ' || c == u'-' || c == u'_' || (c >= u'\u2010' && c <= u'\u2015');
}

// What the folding leaves that people still write either way.
char16_t Unified(char16_t c) {
  switch (c) {
    case u'\u0451':  // ё
      return u'\u0435';
    case u'\u2018':
    case u'\u2019':
    case u'\u02BB':
    case u'\u02BC':
    case u'`':
      return u'\'';
    default:
      return c;
  }
}

std::string Folded(const icu::Normalizer2& folding, std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  const auto folded = folding.normalize(icu::UnicodeString::fromUTF8(icu::StringPiece(
                                            text.data(), static_cast<int32_t>(text.size()))),
                                        status);
  icu::UnicodeString unified;
  bool blank = false;
  for (int32_t i = 0; i < folded.length(); ++i) {
    const char16_t c = folded.charAt(i);
    if (IsSeparator(c)) {
      blank = !unified.isEmpty();
      continue;
    }
    if (blank) unified.append(u' ');
    blank = false;
    unified.append(Unified(c));
  }
  std::string utf8;
  return unified.toUTF8String(utf8);
}

std::string_view FirstLine(std::string_view text) { return text.substr(0, text.find("\r\n")); }

// group-title, or else the entry's #EXTGRP line.
std::string_view GroupOf(const Stream& stream) {
  const auto attribute = ExtinfAttribute(FirstLine(stream.Text()), "group-title");
  if (attribute && !attribute->empty()) return *attribute;
  return EntryLineValue(stream.Text(), "#EXTGRP:").value_or("");
}

std::optional<std::string> KeyOf(const icu::Normalizer2& folding, const Stream& stream) {
  if (!stream.Titled()) return std::nullopt;
  const auto title = ReadTitleMarks(stream.Name()).channel;
  if (title.empty()) return std::nullopt;
  const auto id = TrimBlanks(ExtinfAttribute(FirstLine(stream.Text()), "tvg-id").value_or(""));
  const auto kind = id.empty() ? "group" : "id";
  return kind + std::string(1, kKeySeparator) +
         Folded(folding, id.empty() ? TrimBlanks(GroupOf(stream)) : id) + kKeySeparator +
         Folded(folding, title);
}

int ClassRank(StreamClass streamClass) {
  switch (streamClass) {
    case StreamClass::kAlive:
      return 0;
    case StreamClass::kUnchecked:
      return 1;
    case StreamClass::kBlocked:
      return 2;
    case StreamClass::kTransient:
      return 3;
    case StreamClass::kCertificate:
      return 4;
    case StreamClass::kDead:
      return 5;
  }
  return 5;
}

// What a stream's place among its channel's variants goes by, the order of
// the sources aside.
struct Rank {
  int classRank = 0;
  std::uint32_t height = 0;
  std::uint64_t bandwidth = 0;
};

std::vector<Rank> Ranks(const std::vector<Stream>& streams,
                        const std::vector<VariantFigures>& figures) {
  std::vector<Rank> ranks(streams.size());
  for (std::size_t i = 0; i < streams.size(); ++i) {
    const auto found = i < figures.size() ? figures[i] : VariantFigures();
    const auto marked = streams[i].Titled() ? ReadTitleMarks(streams[i].Name()).height : 0;
    ranks[i] = {ClassRank(found.streamClass),
                found.master.height > 0 ? found.master.height : static_cast<std::uint32_t>(marked),
                found.master.bandwidth};
  }
  return ranks;
}

// Stream indices channel after channel (each in source order), channels
// numbered by their first stream; *starts gets where each begins, and its
// end.
std::vector<std::uint32_t> GroupByChannel(const icu::Normalizer2& folding,
                                          const std::vector<Stream>& streams,
                                          std::vector<std::uint32_t>* starts) {
  std::vector<std::uint32_t> channelOf(streams.size());
  std::uint32_t channels = 0;
  {
    std::unordered_map<std::string, std::uint32_t> byKey;
    byKey.reserve(streams.size());
    for (std::size_t i = 0; i < streams.size(); ++i) {
      auto key = KeyOf(folding, streams[i]);
      channelOf[i] = key ? byKey.try_emplace(std::move(*key), channels).first->second : channels;
      if (channelOf[i] == channels) ++channels;
    }
  }
  starts->assign(channels + 1, 0);
  for (const auto channel : channelOf) ++(*starts)[channel + 1];
  std::partial_sum(starts->begin(), starts->end(), starts->begin());
  std::vector<std::uint32_t> order(streams.size());
  auto next = *starts;
  for (std::uint32_t i = 0; i < channelOf.size(); ++i) order[next[channelOf[i]]++] = i;
  return order;
}

// Collation sort keys, one after another: each comparison is then a memcmp.
class SortKeys {
 public:
  SortKeys(const icu::Collator& collator, const std::vector<std::string_view>& names) {
    spans_.reserve(names.size());
    for (const auto name : names) {
      const auto text = icu::UnicodeString::fromUTF8(
          icu::StringPiece(name.data(), static_cast<int32_t>(name.size())));
      const auto at = keys_.size();
      keys_.resize(at + kGuess);
      auto size = collator.getSortKey(text, keys_.data() + at, kGuess);
      if (size > kGuess) {
        keys_.resize(at + static_cast<std::size_t>(size));
        size = collator.getSortKey(text, keys_.data() + at, size);
      }
      keys_.resize(at + static_cast<std::size_t>(size));
      spans_.emplace_back(at, static_cast<std::size_t>(size));
    }
  }

  std::string_view Key(std::size_t i) const {
    return {reinterpret_cast<const char*>(keys_.data() + spans_[i].first), spans_[i].second};
  }

 private:
  static constexpr int32_t kGuess = 64;
  std::vector<std::uint8_t> keys_;
  std::vector<std::pair<std::size_t, std::size_t>> spans_;  // into keys_
};

std::unique_ptr<icu::Collator> RussianCollator(std::string* error) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(icu::Locale("ru"), status));
  if (U_FAILURE(status)) {
    Fail(error, std::string("Russian collation unavailable: ") + u_errorName(status));
    return nullptr;
  }
  // Primary strength: letters only, so case and the diaeresis of Ё do not
  // count.
  collator->setStrength(icu::Collator::PRIMARY);
  return collator;
}

// The channels' numbers in the order they are published: by the name of
// each one's best variant (order[starts[c]]).
std::vector<std::uint32_t> ChannelOrder(const icu::Collator& collator,
                                        const std::vector<Stream>& streams,
                                        const std::vector<std::uint32_t>& order,
                                        const std::vector<std::uint32_t>& starts) {
  const auto count = starts.size() - 1;
  std::vector<std::string_view> names(count);
  for (std::size_t c = 0; c < count; ++c) names[c] = ChannelName(streams[order[starts[c]]]);
  const SortKeys keys(collator, names);
  std::vector<std::uint32_t> channels(count);
  std::iota(channels.begin(), channels.end(), 0u);
  std::sort(channels.begin(), channels.end(), [&](std::uint32_t a, std::uint32_t b) {
    if (const auto byName = keys.Key(a).compare(keys.Key(b)); byName != 0) return byName < 0;
    return streams[order[starts[a]]].Address() < streams[order[starts[b]]].Address();
  });
  return channels;
}

}  // namespace

std::optional<std::string> ChannelKey(const Stream& stream) {
  const auto* folding = CaseFolding();
  return folding ? KeyOf(*folding, stream) : std::nullopt;
}

std::string_view ChannelName(const Stream& stream) {
  if (!stream.Titled()) return stream.Name();
  const auto channel = ReadTitleMarks(stream.Name()).channel;
  return channel.empty() ? stream.Name() : channel;
}

std::span<const Stream> Channels::Variants(std::size_t channel) const {
  return std::span<const Stream>(variants_).subspan(starts_[channel],
                                                    starts_[channel + 1] - starts_[channel]);
}

std::string_view Channels::Name(std::size_t channel) const {
  return ChannelName(variants_[starts_[channel]]);
}

bool ArrangeChannels(std::vector<Stream> streams, const std::vector<VariantFigures>& figures,
                     Channels* channels, std::string* error) {
  const auto collator = RussianCollator(error);
  if (!collator) return false;
  const auto* folding = CaseFolding();
  if (!folding) return Fail(error, "Unicode case folding unavailable");
  std::vector<std::uint32_t> starts;
  auto order = GroupByChannel(*folding, streams, &starts);
  const auto ranks = Ranks(streams, figures);
  const auto better = [&ranks](std::uint32_t a, std::uint32_t b) {
    const auto &x = ranks[a], &y = ranks[b];
    if (x.classRank != y.classRank) return x.classRank < y.classRank;
    if (x.height != y.height) return x.height > y.height;
    if (x.bandwidth != y.bandwidth) return x.bandwidth > y.bandwidth;
    return a < b;
  };
  for (std::size_t c = 0; c + 1 < starts.size(); ++c) {
    std::sort(order.begin() + starts[c], order.begin() + starts[c + 1], better);
  }
  auto& result = *channels;
  result.variants_.clear();
  result.variants_.reserve(streams.size());
  result.starts_.assign(1, 0);
  for (const auto channel : ChannelOrder(*collator, streams, order, starts)) {
    for (auto k = starts[channel]; k < starts[channel + 1]; ++k) {
      result.variants_.push_back(std::move(streams[order[k]]));
    }
    result.starts_.push_back(static_cast<std::uint32_t>(result.variants_.size()));
  }
  return true;
}

}  // namespace morvesk::aggregator
