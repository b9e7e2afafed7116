#include "publisher/service/fastcgi_records.h"

#include <charconv>

#include "common/util/failure.h"

namespace morvesk::service::fastcgi {
namespace {

constexpr std::uint8_t kVersion = 1;
enum RecordType : std::uint8_t {
  kBeginRequest = 1,
  kAbortRequest = 2,
  kEndRequest = 3,
  kParams = 4,
  kStdin = 5,
  kStdout = 6,
};
constexpr std::uint16_t kResponder = 1;
constexpr std::size_t kHeaderBytes = 8;
constexpr std::size_t kBeginBytes = 8;
constexpr std::size_t kMostContent = 65535;

struct Header {
  std::uint8_t version;
  std::uint8_t type;
  std::uint16_t id;
  std::uint16_t contentLength;
  std::uint8_t padding;
};

std::uint8_t Byte(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint8_t>(bytes[at]);
}

std::uint16_t TwoBytes(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint16_t>((Byte(bytes, at) << 8) | Byte(bytes, at + 1));
}

Header ReadHeader(std::string_view bytes) {
  return Header{Byte(bytes, 0), Byte(bytes, 1), TwoBytes(bytes, 2), TwoBytes(bytes, 4),
                Byte(bytes, 6)};
}

// A name's or value's length: one byte below 128, else four with the top
// bit set. False while the bytes at *at do not hold it whole yet.
bool ReadLength(std::string_view pairs, std::size_t* at, std::size_t* length) {
  if (*at >= pairs.size()) return false;
  const std::uint8_t first = Byte(pairs, *at);
  if ((first & 0x80) == 0) {
    *length = first;
    *at += 1;
    return true;
  }
  if (*at + 4 > pairs.size()) return false;
  *length = (static_cast<std::size_t>(first & 0x7f) << 24) |
            (static_cast<std::size_t>(Byte(pairs, *at + 1)) << 16) |
            (static_cast<std::size_t>(Byte(pairs, *at + 2)) << 8) | Byte(pairs, *at + 3);
  *at += 4;
  return true;
}

Progress Refuse(std::string* why, std::string reason) {
  failure::Fail(why, std::move(reason));
  return Progress::kRefused;
}

std::string RecordHeader(RecordType type, std::uint16_t id, std::size_t length) {
  return {static_cast<char>(kVersion),
          static_cast<char>(type),
          static_cast<char>(id >> 8),
          static_cast<char>(id & 0xff),
          static_cast<char>(length >> 8),
          static_cast<char>(length & 0xff),
          0,
          0};
}

}  // namespace

std::string_view Request::Param(std::string_view name) const {
  for (const auto& [paramName, value] : params) {
    if (paramName == name) return value;
  }
  return {};
}

Progress RequestReader::Take(std::string_view bytes, std::string* why) {
  if (stage_ == Stage::kDone) return Refuse(why, "bytes after the request's end");
  started_ = started_ || !bytes.empty();
  pending_.append(bytes);
  std::string_view rest = pending_;
  Progress progress = Progress::kMore;
  while (progress == Progress::kMore && rest.size() >= kHeaderBytes) {
    const Header header = ReadHeader(rest);
    if (header.version != kVersion) return Done(Refuse(why, "not a FastCGI 1 record"));
    // Over a cap as announced: refused before the content comes.
    if (stage_ == Stage::kParams && header.type == kParams &&
        pairs_.size() + header.contentLength > caps_.paramsBytes) {
      return Done(Refuse(why, "parameters over " + std::to_string(caps_.paramsBytes) + " bytes"));
    }
    if (stage_ == Stage::kBody && header.type == kStdin &&
        request_.body.size() + header.contentLength > caps_.bodyBytes) {
      return Done(Progress::kBodyTooLarge);
    }
    const std::size_t whole = kHeaderBytes + header.contentLength + header.padding;
    if (rest.size() < whole) break;
    progress =
        TakeRecord(header.type, header.id, rest.substr(kHeaderBytes, header.contentLength), why);
    rest.remove_prefix(whole);
  }
  pending_.erase(0, pending_.size() - rest.size());
  return progress == Progress::kMore ? progress : Done(progress);
}

Progress RequestReader::TakeRecord(std::uint8_t type, std::uint16_t id, std::string_view content,
                                   std::string* why) {
  if (stage_ == Stage::kBegin) return TakeBegin(type, id, content, why);
  if (id != request_.id) return Refuse(why, "a record of another request");
  if (stage_ == Stage::kParams && type == kParams) return TakeParams(content, why);
  if (stage_ == Stage::kBody && type == kStdin) return TakeBody(content);
  if (type == kAbortRequest) return Refuse(why, "the request was aborted");
  return Refuse(why, "a record of type " + std::to_string(type) + " out of place");
}

Progress RequestReader::TakeBegin(std::uint8_t type, std::uint16_t id, std::string_view content,
                                  std::string* why) {
  if (type != kBeginRequest || id == 0 || content.size() != kBeginBytes ||
      TwoBytes(content, 0) != kResponder) {
    return Refuse(why, "no responder's BEGIN_REQUEST first");
  }
  request_.id = id;
  stage_ = Stage::kParams;
  return Progress::kMore;
}

Progress RequestReader::TakeParams(std::string_view content, std::string* why) {
  if (content.empty()) return EndParams(why);
  pairs_.append(content);
  return ScanPairs(why) ? Progress::kMore : Progress::kRefused;
}

// Takes the pairs that came whole; false when one breaks a cap, which its
// lengths tell before its bytes come.
bool RequestReader::ScanPairs(std::string* why) {
  while (true) {
    std::size_t at = scanned_, nameLength = 0, valueLength = 0;
    if (!ReadLength(pairs_, &at, &nameLength) || !ReadLength(pairs_, &at, &valueLength)) {
      return true;
    }
    if (at + nameLength + valueLength > caps_.paramsBytes) {
      return failure::Fail(why, "parameters over " + std::to_string(caps_.paramsBytes) + " bytes");
    }
    if (at + nameLength + valueLength > pairs_.size()) return true;
    if (request_.params.size() == caps_.params) {
      return failure::Fail(why, "more than " + std::to_string(caps_.params) + " parameters");
    }
    request_.params.emplace_back(pairs_.substr(at, nameLength),
                                 pairs_.substr(at + nameLength, valueLength));
    scanned_ = at + nameLength + valueLength;
  }
}

Progress RequestReader::EndParams(std::string* why) {
  if (scanned_ != pairs_.size()) return Refuse(why, "a parameter cut short");
  stage_ = Stage::kBody;
  const std::string_view length = request_.Param("CONTENT_LENGTH");
  std::size_t announced = 0;
  const auto [end, failed] =
      std::from_chars(length.data(), length.data() + length.size(), announced);
  const bool overCap =
      failed == std::errc() && end == length.data() + length.size() && announced > caps_.bodyBytes;
  return overCap ? Progress::kBodyTooLarge : Progress::kMore;
}

Progress RequestReader::TakeBody(std::string_view content) {
  if (content.empty()) return Progress::kWhole;
  request_.body.append(content);
  return Progress::kMore;
}

Progress RequestReader::Done(Progress progress) {
  stage_ = Stage::kDone;
  pending_.clear();
  pairs_.clear();
  return progress;
}

std::string ReplyRecords(std::uint16_t id, std::string_view out) {
  std::string records;
  records.reserve(out.size() + (out.size() / kMostContent + 3) * kHeaderBytes + kBeginBytes);
  for (std::size_t at = 0; at < out.size(); at += kMostContent) {
    const std::string_view piece = out.substr(at, kMostContent);
    records += RecordHeader(kStdout, id, piece.size());
    records += piece;
  }
  records += RecordHeader(kStdout, id, 0);
  // Application status 0, FCGI_REQUEST_COMPLETE.
  records += RecordHeader(kEndRequest, id, kBeginBytes);
  records.append(kBeginBytes, '\0');
  return records;
}

}  // namespace morvesk::service::fastcgi
