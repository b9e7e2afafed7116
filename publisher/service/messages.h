// Texts the service puts into the reply envelope for the user. The client
// shows them unchanged, so they never hold "OK=".
#pragma once

#include <string_view>

namespace morvesk::service::messages {

inline constexpr std::string_view kWrongClient =
    "Ошибка! Неверный ключ защиты или неизвестная программа!";
inline constexpr std::string_view kUnknownQueryKey =
    "Ошибка! Ключ запроса неизвестен или устарел, повторите запрос!";
inline constexpr std::string_view kUnknownType = "Ошибка! Неизвестный тип запроса!";
inline constexpr std::string_view kMalformed = "Ошибка! Неверный формат запроса!";
inline constexpr std::string_view kTooLarge = "Ошибка! Слишком большой запрос!";
inline constexpr std::string_view kListUnavailable =
    "Ошибка! Список файлов сейчас недоступен, попробуйте позже!";
inline constexpr std::string_view kInternal = "Ошибка! Внутренняя ошибка сервиса!";
// Followed by the address of the current program.
inline constexpr std::string_view kUnknownBuild =
    "Ошибка! Эта версия программы устарела или изменена! Скачайте текущую версию: ";

}  // namespace morvesk::service::messages
