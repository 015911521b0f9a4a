// The session's message records and frame type codes.
//
// Every record is a plain value. Its JSON form (key names, field order, which fields are left
// out when empty) is defined by the descriptions in json_schema.h; the comments here give each key.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::protocol {

enum class MsgType : std::uint8_t {
  MsgHello = 0x01,
  MsgAuthResponse = 0x02,
  MsgManifest = 0x03,
  MsgSyncPlan = 0x04,
  MsgFileHeader = 0x05,
  MsgFileAck = 0x06,
  MsgTransferDone = 0x07,
  MsgSummary = 0x08,
  MsgError = 0xFF,
};

// The only protocol magic this host speaks; also the suffix of the auth proof's message.
inline constexpr std::string_view kProtocolMagic = "VELMOR01";
// The version a client announces in its hello.
inline constexpr std::int64_t kProtocolVersion = 1;

struct HelloMessage {
  std::string magic;         // magic
  std::int64_t version = 0;  // version
  std::string client_name;   // client_name
  std::string sync_key;      // sync_key
  std::string auth_proof;    // auth_proof
  bool operator==(const HelloMessage&) const = default;
};

struct AuthResponseMessage {
  bool success = false;       // success
  std::string error_message;  // error_message, omitted when empty
  std::string target_folder;  // target_folder, omitted when empty
  std::string host_name;      // host_name, omitted when empty
  bool operator==(const AuthResponseMessage&) const = default;
};

struct FileEntry {
  std::string rel_path;       // rel_path
  std::int64_t size = 0;      // size
  std::int64_t mod_time = 0;  // mod_time: nanoseconds since the Unix epoch
  std::string hash;           // hash: lower-case hex SHA-256, may be empty
  bool operator==(const FileEntry&) const = default;
};

struct ManifestMessage {
  std::vector<FileEntry> files;          // files
  std::vector<std::string> directories;  // directories
  std::int64_t total_bytes = 0;          // total_bytes
  bool operator==(const ManifestMessage&) const = default;
};

struct SyncPlanResponse {
  std::vector<std::string> files_to_download;  // files_to_download, always written
  std::vector<std::string> files_to_delete;    // files_to_delete, always written
  std::vector<std::string> dirs_to_delete;     // dirs_to_delete, always written
  std::vector<std::string> dirs_to_create;     // dirs_to_create, always written
  std::int64_t up_to_date_count = 0;           // up_to_date_count
  std::int64_t total_bytes_need = 0;           // total_bytes_need
  bool operator==(const SyncPlanResponse&) const = default;
};

// Same keys as FileEntry; `size` raw content bytes follow the frame.
using FileHeaderMessage = FileEntry;

struct FileAckMessage {
  std::string rel_path;  // rel_path
  bool success = false;  // success
  std::string error;     // error, omitted when empty
  bool operator==(const FileAckMessage&) const = default;
};

struct SummaryMessage {
  bool success = false;                // success
  std::string error_message;           // error_message, omitted when empty
  std::int64_t files_created = 0;      // files_created
  std::int64_t files_updated = 0;      // files_updated
  std::int64_t files_deleted = 0;      // files_deleted
  std::int64_t dirs_deleted = 0;       // dirs_deleted
  std::int64_t files_up_to_date = 0;   // files_up_to_date
  std::int64_t bytes_transferred = 0;  // bytes_transferred
  double duration_seconds = 0;         // duration_seconds
  bool operator==(const SummaryMessage&) const = default;
};

struct ErrorMessage {
  std::string message;  // message
  bool operator==(const ErrorMessage&) const = default;
};

}  // namespace velmora::protocol
