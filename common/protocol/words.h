// The words the program and the playlist service must spell alike, in one
// place for every side that speaks them: the program, the service, the
// aggregator that fills the file area, and the load benchmark. The tests keep
// a copy of their own, so a slip here fails them instead of going unseen
// because both sides now agree on it.
#pragma once

#include <array>
#include <string_view>

namespace morvesk::protocol {

// Paths under the service's origin: the script that answers the posts, and
// the file area, where a listed name follows the prefix.
inline constexpr std::string_view kScriptPath = "/morvesk/main.php";
inline constexpr std::string_view kFileAreaPrefix = "/morvesk/";

// The form posted to the script: all four fields, in this order.
inline constexpr std::string_view kTypeField = "type";
inline constexpr std::string_view kParam1Field = "param1";
inline constexpr std::string_view kParam2Field = "param2";
inline constexpr std::string_view kParam3Field = "param3";

// Request types. The first asks for a query key with the enciphered client
// record; the other two come with that key.
inline constexpr std::string_view kQueryKey = "query_key";
inline constexpr std::string_view kRequestFile = "request_file";
inline constexpr std::string_view kDownloadFile = "download_file";
// The deciphered answer to kDownloadFile.
inline constexpr std::string_view kDownloadConfirmed = "download_OK";

// The reply envelope. Its text is "OK" alone, or a value between kValueBegin
// and kValueEnd (or the envelope's end); any other text is an error for the
// user.
inline constexpr std::string_view kEnvelopeBegin = "<response>";
inline constexpr std::string_view kEnvelopeEnd = "</response>";
inline constexpr std::string_view kOk = "OK";
inline constexpr std::string_view kValueBegin = "OK=";
inline constexpr std::string_view kValueEnd = "@@@";
// Replies that carry a JSON document instead, or none.
inline constexpr std::string_view kDocumentBegin = "<js_data>";
inline constexpr std::string_view kDocumentEnd = "</js_data>";
inline constexpr std::string_view kNoDocument = "void";

// The client record: six text members, written in this order.
inline constexpr std::string_view kClientIdMember = "client_id";
inline constexpr std::string_view kMacAddressMember = "client_mac_address";
inline constexpr std::string_view kCrcFileMember = "client_crc_file";
inline constexpr std::string_view kClientNameMember = "client_name";
inline constexpr std::string_view kClientVersionMember = "client_version";
inline constexpr std::string_view kProtectKeyMember = "protect_key";
inline constexpr std::array<std::string_view, 6> kRecordMembers = {
    kClientIdMember,   kMacAddressMember,    kCrcFileMember,
    kClientNameMember, kClientVersionMember, kProtectKeyMember};
// The value of kClientNameMember.
inline constexpr std::string_view kClientName = "morvesk";

// The file list document: {"files_list": [{"name": ..., "crc": ...}, ...]},
// each name relative to the file area, each crc the file's CRC text.
inline constexpr std::string_view kFilesListMember = "files_list";
inline constexpr std::string_view kFileNameMember = "name";
inline constexpr std::string_view kFileCrcMember = "crc";

// What the service publishes: one playlist of every stream, the archive of
// per-stream playlists under kContentFolder, and the archiver that unpacks it.
inline constexpr std::string_view kPlaylistFile = "content.m3u";
inline constexpr std::string_view kArchiveFile = "content.rar";
inline constexpr std::string_view kArchiverFile = "rar.exe";
inline constexpr std::string_view kContentFolder = "content";

}  // namespace morvesk::protocol
