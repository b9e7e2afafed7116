#include "program/exchange/srvquery.h"

#include <optional>

#include "common/platform/http.h"
#include "common/protocol/words.h"
#include "common/text/ascii.h"
#include "common/text/text.h"
#include "common/util/strtools.h"

namespace morvesk::srvquery {
namespace {

constexpr std::string_view kHostError = "Ошибка! Хост не отвечает!";
constexpr std::string_view kNoEnvelopeError = "Ошибка! Сервер не вернул данные!";
constexpr std::string_view kEmptyEnvelopeError = "Ошибка! Отсутствуют данные!";
constexpr std::string_view kBadJsonError = "Ошибка! Не удалось создать объект json!";

// The service's script expects every client to send these headers exactly,
// an old browser's User-Agent included: they are part of the exchange
// format, not a description of this client, so they stay verbatim.
constexpr std::string_view kUserAgent =
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10.9; rv:45.0) Gecko/20100101 Firefox/45.0";

nlohmann::ordered_json NewReply() {
  nlohmann::ordered_json reply = nlohmann::ordered_json::object();
  reply["error"] = "";
  reply["response"] = "";
  return reply;
}

nlohmann::ordered_json NewJsonReply() {
  nlohmann::ordered_json reply = nlohmann::ordered_json::object();
  reply["response"] = nlohmann::ordered_json::array();
  reply["error"] = "";
  reply["void"] = false;
  return reply;
}

bool IsUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

void AppendFormValue(std::string& out, std::string_view value) {
  constexpr char kHex[] = "0123456789ABCDEF";
  for (const unsigned char c : value) {
    if (IsUnreserved(c)) {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
}

void AppendField(std::string& form, std::string_view name, std::string_view value) {
  if (!form.empty()) form += '&';
  form += name;
  form += '=';
  AppendFormValue(form, value);
}

std::optional<platform::HttpRequest> BuildRequest(std::string_view url, std::string_view reqtype,
                                                  std::string form, double timeout) {
  platform::HttpRequest request;
  const std::string method = text::AsciiLower(reqtype);
  if (method == "post") {
    request.method = platform::HttpMethod::kPost;
    request.url = url;
    request.body = std::move(form);
  } else if (method == "get") {
    request.method = platform::HttpMethod::kGet;
    request.url = url;
    request.url += url.find('?') == std::string_view::npos ? '?' : '&';
    request.url += form;
  } else {
    return std::nullopt;
  }
  // "charset" is a header of its own, not a parameter of the content type:
  // the script reads it as such.
  request.headers = {
      {"User-Agent", std::string(kUserAgent)},
      {"Accept-language", "ru"},
      {"charset", "utf-8"},
  };
  request.timeoutSeconds = timeout;
  return request;
}

// The whole reply body as valid UTF-8, whatever the HTTP status; nullopt
// when nothing usable came back.
std::optional<std::string> Exchange(std::string_view url, std::string_view reqtype,
                                    std::string form, double timeout) {
  const std::optional<platform::HttpRequest> request =
      BuildRequest(url, reqtype, std::move(form), timeout);
  if (!request) return std::nullopt;
  std::string body;
  const auto keep = [&body](std::string_view piece) {
    if (piece.size() > kMaxReplyBytes - body.size()) return false;
    body.append(piece);
    return true;
  };
  const platform::HttpResult result = platform::HttpTransfer(*request, keep);
  if (!result.ok() || !text::IsValidUtf8(body)) return std::nullopt;
  return body;
}

bool Contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// The envelope text, or the error text when the body has no "</response>".
std::optional<std::string> EnvelopeText(std::string_view body) {
  if (!Contains(body, protocol::kEnvelopeEnd)) return std::nullopt;
  return strtools::GetValue(body, 1, protocol::kEnvelopeBegin, protocol::kEnvelopeEnd, true);
}

// Value after the first "OK=" up to "@@@" or the end of the text.
std::string OkValue(std::string_view envelope) {
  std::string text(envelope);
  text += protocol::kValueEnd;
  return strtools::GetValue(text, 1, protocol::kValueBegin, protocol::kValueEnd, true);
}

nlohmann::ordered_json ParseDocument(const std::string& document) {
  try {
    return nlohmann::ordered_json::parse(document, nullptr, false);
  } catch (...) {
    return nlohmann::ordered_json(nlohmann::ordered_json::value_t::discarded);
  }
}

using ReplyReader = nlohmann::ordered_json (*)(std::string_view body);
using ReplyMaker = nlohmann::ordered_json (*)();

// One exchange, its body read by read; a failed exchange gives a fresh
// record with the host error.
nlohmann::ordered_json Execute(std::string_view url, std::string_view reqtype, std::string form,
                               double timeout, ReplyReader read, ReplyMaker fresh) {
  const std::optional<std::string> body = Exchange(url, reqtype, std::move(form), timeout);
  if (body) return read(*body);
  nlohmann::ordered_json reply = fresh();
  reply["error"] = kHostError;
  return reply;
}

}  // namespace

std::string FormEncode(std::string_view requestType, std::string_view param1,
                       std::string_view param2, std::string_view param3) {
  std::string form;
  AppendField(form, protocol::kTypeField, requestType);
  AppendField(form, protocol::kParam1Field, param1);
  AppendField(form, protocol::kParam2Field, param2);
  AppendField(form, protocol::kParam3Field, param3);
  return form;
}

nlohmann::ordered_json ReadReply(std::string_view body) {
  nlohmann::ordered_json reply = NewReply();
  const std::optional<std::string> envelope = EnvelopeText(body);
  if (!envelope) {
    reply["error"] = kNoEnvelopeError;
  } else if (envelope->empty()) {
    reply["error"] = kEmptyEnvelopeError;
  } else if (Contains(*envelope, protocol::kValueBegin)) {
    reply["response"] = OkValue(*envelope);
  } else if (*envelope == protocol::kOk) {
    reply["response"] = protocol::kOk;
  } else {
    reply["error"] = *envelope;
  }
  return reply;
}

nlohmann::ordered_json ReadJsonReply(std::string_view body) {
  nlohmann::ordered_json reply = NewJsonReply();
  const std::optional<std::string> envelope = EnvelopeText(body);
  if (!envelope) {
    reply["error"] = kNoEnvelopeError;
    return reply;
  }
  if (!Contains(*envelope, protocol::kDocumentEnd)) {
    if (*envelope == protocol::kNoDocument) {
      reply["void"] = true;
    } else {
      // An empty envelope is no success either.
      reply["error"] = envelope->empty() ? std::string(kEmptyEnvelopeError) : *envelope;
    }
    return reply;
  }
  nlohmann::ordered_json document = ParseDocument(
      strtools::GetValue(*envelope, 1, protocol::kDocumentBegin, protocol::kDocumentEnd, true));
  if (document.is_discarded()) {
    reply["error"] = kBadJsonError;
  } else {
    reply["response"] = std::move(document);
  }
  return reply;
}

nlohmann::ordered_json php_execute(std::string_view url, std::string_view reqtype,
                                   std::string_view ctype, std::string_view param1,
                                   std::string_view param2, std::string_view param3,
                                   double timeout) {
  return Execute(url, reqtype, FormEncode(ctype, param1, param2, param3), timeout, ReadReply,
                 NewReply);
}

nlohmann::ordered_json php_json_execute(std::string_view url, std::string_view reqtype,
                                        std::string_view ctype, std::string_view param1,
                                        std::string_view param2, std::string_view param3,
                                        double timeout) {
  return Execute(url, reqtype, FormEncode(ctype, param1, param2, param3), timeout, ReadJsonReply,
                 NewJsonReply);
}

}  // namespace morvesk::srvquery
