#include "publisher/aggregator/checks/probe_response.h"

#include <algorithm>

#include "common/text/ascii.h"
#include "publisher/aggregator/checks/hls.h"
#include "publisher/aggregator/url_parts.h"

namespace morvesk::aggregator {
namespace {

constexpr std::size_t kKindBytes = 16;  // enough to tell #EXTM3U or <html from media
constexpr std::size_t kMaxPlaylistBytes = 4 << 20;

long Status(CURL* easy) {
  long status = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  return status;
}

std::string ContentType(CURL* easy) {
  const char* type = nullptr;
  curl_easy_getinfo(easy, CURLINFO_CONTENT_TYPE, &type);
  return type ? type : "";
}

bool LooksLikeHtml(std::string_view body, const std::string& contentType) {
  if (contentType.find("text/html") != std::string::npos) return true;
  const auto start = body.find_first_not_of(" \t\r\n");
  if (start == std::string_view::npos) return false;
  const auto head = text::AsciiLower(body.substr(start, 9));
  return head.starts_with("<!doctype") || head.starts_with("<html");
}

}  // namespace

void ProbeResponse::Reset(CURL* easy, std::uint64_t minBytes) {
  *this = ProbeResponse();
  // A string assigned an empty one keeps its memory; swapped, it gives it back.
  std::string().swap(body_);
  easy_ = easy;
  minBytes_ = minBytes;
}

void ProbeResponse::Decide(bool complete) {
  // Nothing at all came: left unknown, which is an empty body.
  if (kind_ != Kind::kUnknown || body_.size() < (complete ? 1 : kKindBytes)) return;
  const auto type = ContentType(easy_);
  if (LooksLikePlaylist(body_, type)) {
    kind_ = Kind::kPlaylist;
  } else if (LooksLikeHtml(body_, type)) {
    kind_ = Kind::kHtml;
  } else {
    kind_ = Kind::kMedia;
    mediaBytes_ = body_.size();
    std::string().swap(body_);
  }
}

std::size_t ProbeResponse::Take(const char* data, std::size_t bytes) {
  if (kind_ == Kind::kUnknown && body_.empty() && (Status(easy_) < 200 || Status(easy_) > 299)) {
    notOk_ = true;
    return 0;
  }
  if (kind_ == Kind::kMedia) {
    mediaBytes_ += bytes;
  } else {
    body_.append(data, bytes);
    Decide(false);
  }
  enough_ = kind_ == Kind::kMedia && mediaBytes_ >= minBytes_;
  tooLarge_ = kind_ == Kind::kPlaylist && body_.size() > kMaxPlaylistBytes;
  return enough_ || tooLarge_ || kind_ == Kind::kHtml ? 0 : bytes;
}

std::size_t ProbeResponse::GrowthFor(std::size_t bytes) const {
  // A playlist, or the first bytes of a body not told yet, is kept.
  if (kind_ != Kind::kUnknown && kind_ != Kind::kPlaylist) return 0;
  const auto needed = body_.size() + bytes;
  if (needed <= body_.capacity()) return 0;
  return std::max(needed, 2 * body_.capacity()) - body_.capacity();
}

ProbeResponse::Outcome ProbeResponse::Conclude(CURLcode code, const std::string& curlDetail,
                                               int level) const {
  const bool endedByUs = notOk_ || enough_ || tooLarge_ || kind_ == Kind::kHtml;
  if (code != CURLE_OK && !endedByUs) return {std::nullopt, JudgeTransferError(code, curlDetail)};
  const long status = Status(easy_);
  const char* location = nullptr;
  curl_easy_getinfo(easy_, CURLINFO_REDIRECT_URL, &location);
  if (status >= 300 && status <= 399 && location) {
    return {location, {StreamClass::kAlive, ""}, true};
  }
  if (status < 200 || status > 299) return {std::nullopt, JudgeStatus(status)};
  auto complete = *this;
  complete.Decide(true);
  return complete.ConcludeBody(level);
}

MasterFigures ProbeResponse::Master() const {
  return kind_ == Kind::kPlaylist ? ReadMasterFigures(body_) : MasterFigures();
}

ProbeResponse::Outcome ProbeResponse::ConcludeBody(int level) const {
  switch (kind_) {
    case Kind::kHtml:
      return {std::nullopt, {StreamClass::kDead, "HTML page"}};
    case Kind::kMedia:
      return {std::nullopt, {StreamClass::kAlive, std::to_string(mediaBytes_) + " bytes"}};
    case Kind::kUnknown:
      return {std::nullopt, {StreamClass::kDead, "empty body"}};
    case Kind::kPlaylist:
      break;
  }
  if (tooLarge_) return {std::nullopt, {StreamClass::kDead, "playlist too large"}};
  if (level + 1 > kMaxPlaylistLevels) {
    return {std::nullopt, {StreamClass::kDead, "playlists nested deeper than 4 levels"}};
  }
  const auto entry = NextEntry(body_);
  if (!entry) return {std::nullopt, {StreamClass::kDead, "playlist with no entries"}};
  const char* base = nullptr;
  curl_easy_getinfo(easy_, CURLINFO_EFFECTIVE_URL, &base);
  auto next = ResolveAddress(base ? base : "", *entry);
  if (!next) return {std::nullopt, {StreamClass::kDead, "bad address in playlist: " + *entry}};
  return {std::move(next), {StreamClass::kAlive, ""}};
}

}  // namespace morvesk::aggregator
