// The main module: settings, program state, and the steps of a run.
//
// The app words failures for the user: the kinds the platform layer returns
// and the results of the utility library become the Russian texts of
// program/app/texts.h here. Two modules below keep Russian texts because their
// contracts fix them: the reply record of the service exchange carries its
// own error texts (program/exchange/srvquery.h), which query() prints as they are, and
// filetools' json_status holds the messages of the JSON file operations,
// which the program never shows.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "version.h"

namespace morvesk {

inline constexpr std::string_view version = MORVESK_VERSION_TEXT;

// The working directory at start (UTF-8); every file the program touches is
// ProgramFile(name) inside it.
extern std::string path;
// The menu line as typed; once accepted, RunMode() is its value (1 to 4).
extern std::string ItemChoose;

int RunMode();

// path, the platform's separator and name.
std::string ProgramFile(std::string_view name);

// Deletes name inside path when it is a file or a link of any kind (the
// link itself, dangling ones too); folders stay.
void DeleteProgramFile(std::string_view name);

// Start-up, menu and the chosen item. Never returns.
[[noreturn]] void Run();

// The common ending: deletes rar.exe, shows "{text}  Для выхода нажмите
// клавишу Enter.." and waits for a line unless text is empty, then ends the
// process with status 0.
[[noreturn]] void terminate(std::string_view text = "");

// Asks the service: a key request with the client record, then _type with
// that key. The deciphered reply (possibly empty), or nullopt after a failed
// exchange whose message has been printed.
std::optional<std::string> query(std::string_view _type);

// The client record as sent (before enciphering): client_id, client_mac_address,
// client_crc_file, client_name, client_version and protect_key in this order,
// one line of printable ASCII. Bytes that are not UTF-8 become U+FFFD.
std::string ClientRecordText(std::string_view clientId, std::string_view macAddress,
                             std::string_view crcText);

// Downloads and verifies every listed file into path; false at the first
// failure, after its message.
bool DownloadFiles(const std::string& json_string);

struct DownloadResult {
  std::string failure;  // empty on success, otherwise why not, in words for the console
  std::string crcText;  // the CRC text of the bytes written, on success
};

// Fetches url into DestFile (made anew, never through a link; written as the
// body arrives, whatever the reply's status).
DownloadResult DownloadFile(const std::string& url, const std::string& DestFile);

// Unpacks content.rar into the folder content with the downloaded archiver.
bool ExtractContent();

}  // namespace morvesk
