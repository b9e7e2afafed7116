#include "program/app/transfer_text.h"

namespace morvesk {

std::string_view TransferFailureReason(platform::HttpFailure failure) {
  using platform::HttpFailure;
  switch (failure) {
    case HttpFailure::kNone:
      return "";
    case HttpFailure::kBadAddress:
      return "недопустимый адрес";
    case HttpFailure::kRefusedRedirect:
      return "недопустимое перенаправление";
    case HttpFailure::kNameNotFound:
      return "сервер не найден";
    case HttpFailure::kNoConnection:
      return "нет соединения с сервером";
    case HttpFailure::kTimeLimit:
      return "истекло время ожидания";
    case HttpFailure::kCertificateRefused:
      return "сертификат сервера не принят";
    case HttpFailure::kCutShort:
      return "соединение прервано";
    case HttpFailure::kBadEncoding:
      return "повреждены сжатые данные";
    case HttpFailure::kAbortedBySink:
      return "приём данных прерван";
    case HttpFailure::kClientFailure:
      return "сбой HTTP-клиента";
  }
  return "неизвестная ошибка";
}

}  // namespace morvesk
