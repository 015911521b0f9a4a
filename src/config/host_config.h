// The host's settings and sync folders, and the file that holds them.
//
// HostConfig and FolderEntry are plain values that mirror host-config.json. The running host
// keeps exactly one of them inside a SharedConfig, which every thread reaches through a lock.
// Every writer, in the host (the session's last sync, the manager window's commands) and out of
// it (velmora-folders), changes the file only through SharedConfig::UpdateAndSave, which locks
// the file and applies the change to its current content, so no writer loses another's work.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "config/atomic_file.h"
#include "config/file_identity.h"

namespace velmora::config {

// The coordination server URL used when none is configured. It lies under a reserved domain
// that never resolves, so folder passwords never reach a stranger's server by default; users
// set `server_url` or `-server`.
inline constexpr std::string_view kDefaultServerURL = "https://coordination.invalid/syncconn/";

// Every field has a default initialiser so that designated initialisers may name only some.
struct FolderEntry {
  std::string id{};             // id
  std::string name{};           // name
  std::string sync_key{};       // sync_key
  std::string password_enc{};   // password_enc, always written
  std::string target_folder{};  // target_folder
  std::string created_at{};     // created_at: "YYYY-MM-DD HH:MM", local time
  std::string last_sync{};      // last_sync: "Never" or "YYYY-MM-DD HH:MM:SS", local time
  // keep_versions_days, left out when 0: how long a file that a sync replaces or deletes is kept
  // in the destination's versions area. 0 (or less) keeps nothing, as before the setting.
  std::int64_t keep_versions_days = 0;
  std::string password{};       // the plain password; memory only, never in the file
  // Memory only: `password` is one the user chose (a new folder, a reset), so a save stores it
  // also when it is empty. Otherwise an empty password is one that could not be opened (another
  // user's key, a damaged text), and saves keep the stored `password_enc` as it is.
  bool password_chosen = false;
  bool operator==(const FolderEntry&) const = default;
};

// The STUN/TURN server of WebRTC connections, and the public STUN server asked first. Both lie
// where nothing real answers (a documentation address, RFC 5737, and a reserved domain) until
// a deployment sets its own.
inline constexpr std::string_view kDefaultRelayServerAddress = "203.0.113.10:3478";
inline constexpr std::string_view kDefaultPublicSTUNServer = "stun.invalid:3478";

// How many sessions may run at once unless `max_sessions` says otherwise, and the most it may
// say. Each session holds a thread, its connection and a few MiB of buffers; on a host with a
// few cores and one disk, more than a few dozen at once only divide the same CPU and disk
// further, so a larger number is taken for a slip rather than a wish.
inline constexpr std::int64_t kDefaultMaxSessions = 1;
inline constexpr std::int64_t kMostMaxSessions = 64;

// `max_sessions` as typed (white space around it aside): decimal digits only, from 1 to
// kMostMaxSessions; otherwise the text that says so, naming what was given.
Result<std::int64_t> ParseMaxSessions(std::string_view text);
// The same check for a number read from the file.
Result<std::int64_t> CheckMaxSessions(std::int64_t value);

struct HostConfig {
  std::vector<FolderEntry> folders;                              // folders (null when empty)
  std::string server_url{kDefaultServerURL};                     // server_url
  std::int64_t listen_port = 18420;                              // listen_port
  std::int64_t discovery_port = 18421;                           // discovery_port
  std::string relay_address;                                     // relay_address
  bool allow_delete = true;                                      // allow_delete
  bool auto_create_folder = true;                                // auto_create_folder
  std::string relay_server_address{kDefaultRelayServerAddress};  // relay_server_address
  std::string turn_username;                                     // turn_username
  std::string turn_password_enc;  // turn_password_enc, protected like folder passwords
  std::string public_stun_server{kDefaultPublicSTUNServer};  // public_stun_server
  // free_space_reserve_mib, left out when 0: the room a sync must leave free on a destination's
  // file system, in MiB. 0 (or less) means the built-in rule: the larger of 1 % of that file
  // system and 256 MiB.
  std::int64_t free_space_reserve_mib = 0;
  // max_sessions, left out when 1: how many sessions may run at once, each on its own folder
  // (session/session_slots.h). 1, the default, serves one client at a time in the whole host.
  std::int64_t max_sessions = kDefaultMaxSessions;
  std::string turn_password;  // the plain TURN pass phrase; memory only, never in the file
  // The older single-folder layout; only ever read, emptied by every save.
  std::string legacy_sync_key;       // sync_key
  std::string legacy_password_enc;   // password_enc
  std::string legacy_target_folder;  // target_folder
  std::string legacy_password;       // password

  // Keys match when equal after trimming white space and upper-casing; first match wins.
  const FolderEntry* FindFolder(std::string_view key) const;
  FolderEntry* FindFolder(std::string_view key);
  // Replaces the matching entry in place, or appends.
  void AddOrUpdateFolder(FolderEntry entry);
  bool RemoveFolder(std::string_view key);
  // Non-empty keys, in list order, exactly as stored.
  std::vector<std::string> GetAllSyncKeys() const;

  bool operator==(const HostConfig&) const = default;
};

struct LoadedConfig {
  HostConfig config;
  bool missing = false;  // the file did not exist; `config` holds the defaults
};

// An empty path means "host-config.json" in the working directory (for both functions).
// Errors: "could not read host config: {cause}", "invalid JSON in host config: {cause}", and
// "invalid host config: {cause}" for a setting out of its range (max_sessions). Legacy
// single-folder files are migrated in memory, and every stored password that can be opened is
// put into the folder's `password` (the TURN pass phrase likewise into `turn_password`).
Result<LoadedConfig> LoadHostConfig(const std::filesystem::path& path);
// Protects every non-empty `password` afresh into the live record's `password_enc` (a folder
// whose password cannot be protected keeps its stored form), and a non-empty `turn_password`
// into `turn_password_enc` the same way, then replaces the file atomically
// (temporary file, flush, rename): on failure the old file stays whole. Legacy keys and plain
// passwords are never written.
Result<void> SaveHostConfig(const std::filesystem::path& path, HostConfig& config);
// SaveHostConfig, bound to the file it expects to replace (ReplaceFileIfUnchanged): when `path`
// no longer holds the file `expected` names, that file stays and `replaced` is false.
Result<GuardedReplacement> SaveHostConfigIfUnchanged(const std::filesystem::path& path,
                                                     HostConfig& config,
                                                     const std::optional<FileIdentity>& expected);

// Values given on the command line, which stay in force over whatever the file holds for the
// life of the process.
struct ConfigOverrides {
  std::optional<std::int64_t> listen_port;
  std::optional<std::string> server_url;
  void ApplyTo(HostConfig& config) const;
};

// The running record before and after it took up the content of a file that somebody else
// wrote.
struct AdoptedChange {
  HostConfig before;
  HostConfig after;
};

// The one shared configuration record of a running host, with its file path. Every access
// holds one lock, so readers get consistent copies and changes never interleave.
//
// The record follows the file: whenever the file was written by somebody else (by hand,
// velmora-folders, another process) since this object last read or wrote it, its content
// replaces the record before anything is changed or saved, with the overrides applied again.
// A file that does not load is never saved over.
class SharedConfig {
 public:
  static constexpr int kSaveAttempts = 8;

  SharedConfig(HostConfig config, std::filesystem::path path, ConfigOverrides overrides = {});

  HostConfig Snapshot() const;
  std::optional<FolderEntry> FindFolder(std::string_view key) const;
  std::vector<std::string> AllSyncKeys() const;
  std::int64_t MaxSessions() const;
  const std::filesystem::path& Path() const { return path_; }

  // The only way to change the configuration, for every writer (the session's last sync, the
  // manager window's commands): takes the file's lock, takes up the file's content if it
  // changed, runs `change` on that record, saves, and keeps the result as the running record.
  // Nothing is saved when the file does not load or `change` fails, and the error is returned.
  // When only the save fails, the change stays in the record and goes out with the next save,
  // unless `keep_unsaved` is false: then the record stays as it was, as for the user's own
  // changes, which are either made whole or reported and not made at all.
  //
  // A program that does not take the lock (an editor saving by hand) may replace the file while
  // the change is made and saved. The save never overwrites such a file: it is taken up and the
  // change made again on top of it, so `change` may run more than once and must give the same
  // result on the same record. After kSaveAttempts replacements in a row the change is given up
  // (and not kept): "could not save host config: ...".
  // `change` must not call back into this object.
  Result<void> UpdateAndSave(const std::function<Result<void>(HostConfig&)>& change,
                             bool keep_unsaved = true);

  // Takes up the file's content if it changed, under the file's lock. Returns the change of the
  // record since the last call, also one taken up meanwhile by UpdateAndSave, or nothing when
  // the record stayed as it was. A file that does not load leaves the record as it is and is
  // reported once: further calls return nothing until the file changes again.
  Result<std::optional<AdoptedChange>> ReloadFromFile();

 private:
  Result<void> AdoptFileIfChanged();

  mutable std::mutex mutex_;
  HostConfig config_;
  const std::filesystem::path path_;
  const ConfigOverrides overrides_;
  // The identity of the file when this object last read or wrote it; the outer optional is
  // empty until then, the inner one when there was no file.
  std::optional<std::optional<FileIdentity>> known_file_;
  // The record before the first adoption that ReloadFromFile has not returned yet.
  std::optional<HostConfig> unreported_before_;
  // A file that did not load and has been reported.
  std::optional<FileIdentity> reported_broken_;
};

}  // namespace velmora::config
