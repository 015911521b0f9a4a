/*
 * Drives loading and saving of the host configuration through real files and real password
 * encryption, in a fresh folder for each fixture test. Most cases put JSON text on disk, load it
 * and compare the record with one built by hand; others save a record, inspect the raw bytes, then
 * load them back. A save takes its record by reference and refreshes the protected passwords in
 * it, so the order of saves, copies and comparisons matters throughout. The last fixture tests
 * break the key folder or the temporary file's place to show what survives a failure.
 */
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <regex>

#include "config/host_config.h"
#include "crypto/secret.h"
#include "support/config_files.h"
#include "support/scoped_key_home.h"

namespace velmora::config {
namespace {

namespace fs = std::filesystem;

// Gives a test its own key home and a path for the configuration file inside it. The file doesn't
// exist until a test writes or saves it, which the missing-file case relies on.
class ConfigFileTest : public ::testing::Test {
 protected:
  // Writes `text` as the configuration file and loads it.
  Result<LoadedConfig> Load(std::string_view text) {
    // The text goes to disk unparsed, so broken JSON and invalid UTF-8 reach the loader exactly as
    // given. A second call in the same test replaces the earlier file.
    WriteFile(path_, text);
    return LoadHostConfig(path_);
  }

  // Stored forms have to be made at run time: they depend on the key in this test's home, and
  // sealing the same password twice gives different text.
  std::string Sealed(std::string_view password) { return crypto::EncryptSecret(password).value(); }

  // Must stay the first member, because dir_ and path_ are initialised from it in declaration
  // order.
  crypto::ScopedKeyHome home_;
  fs::path dir_ = home_.Root();
  fs::path path_ = dir_ / "host-config.json";
};

// Only ENOENT counts as missing. The loader then returns before decoding, migrating or decrypting,
// so the record is still default-constructed.
TEST_F(ConfigFileTest, MissingFileGivesDefaultsAndWritesNothing) {
  auto loaded = LoadHostConfig(path_);
  ASSERT_TRUE(loaded) << loaded.error().Text();
  EXPECT_TRUE(loaded->missing);
  EXPECT_EQ(loaded->config, HostConfig{});
  // The comparison above has HostConfig's own defaults on both sides and would pass if one of them
  // changed. These literals pin the actual values.
  EXPECT_EQ(loaded->config.listen_port, 18420);
  EXPECT_EQ(loaded->config.discovery_port, 18421);
  EXPECT_TRUE(loaded->config.allow_delete);
  EXPECT_TRUE(loaded->config.auto_create_folder);
  EXPECT_EQ(loaded->config.server_url, kDefaultServerURL);
  // Loading must not create the file; that is left to a save.
  EXPECT_FALSE(fs::exists(path_));
}

TEST_F(ConfigFileTest, ReadsWithDefaultsAndRelaxedKeys) {
  // A case lists only what differs from the defaults. Since whole records are compared, a field
  // that the text changes by accident fails the case too.
  const struct {
    const char* name;
    std::string_view text;
    std::function<void(HostConfig&)> expected_change;  // applied to the defaults
  } cases[] = {
      {"only listen_port", R"({"listen_port": 443})", [](HostConfig& c) { c.listen_port = 443; }},
      {"empty object", "{}", [](HostConfig&) {}},
      {"top-level null", " null ", [](HostConfig&) {}},
      {"nulls leave defaults",
       R"({"folders": null, "server_url": null, "listen_port": null, "allow_delete": null})",
       [](HostConfig&) {}},
      {"every field",
       R"({"folders": [{"id": "7", "name": "Docs", "sync_key": "VMK-1", "password_enc": "",
           "target_folder": "/srv/docs", "created_at": "2024-05-06 07:08",
           "last_sync": "Never", "keep_versions_days": 30}],
           "server_url": "https://example.invalid/x/", "listen_port": -1,
           "discovery_port": 9223372036854775807, "relay_address": "10.0.0.1:9000",
           "allow_delete": false, "auto_create_folder": false,
           "relay_server_address": "198.51.100.7:3478", "free_space_reserve_mib": 1024})",
       [](HostConfig& c) {
         // password_enc is left out here because the text gives it as empty. The loader skips
         // decryption for an empty stored form, so the plain password stays empty as well.
         c.folders = {FolderEntry{.id = "7",
                                  .name = "Docs",
                                  .sync_key = "VMK-1",
                                  .target_folder = "/srv/docs",
                                  .created_at = "2024-05-06 07:08",
                                  .last_sync = "Never",
                                  .keep_versions_days = 30}};
         c.server_url = "https://example.invalid/x/";
         // Loading does no range check on ports: -1 and the largest signed 64-bit number both come
         // through unchanged. Of the numbers, only max_sessions is checked after decoding.
         c.listen_port = -1;
         c.discovery_port = 9223372036854775807;
         c.relay_address = "10.0.0.1:9000";
         c.allow_delete = false;
         c.auto_create_folder = false;
         c.relay_server_address = "198.51.100.7:3478";
         c.free_space_reserve_mib = 1024;
       }},
      {"keys in another case, unknown keys ignored",
       R"({"LISTEN_PORT": 1, "Allow_Delete": false, "unknown": {"listen_port": 5},
           "FOLDERS": [{"Sync_Key": "VMK-2", "NAME": "n", "extra": [1, 2]}]})",
       [](HostConfig& c) {
         // The value is 1 and not 5, because a key nested in an unknown object must not be taken
         // for the top-level one.
         c.listen_port = 1;
         c.allow_delete = false;
         c.folders = {FolderEntry{.name = "n", .sync_key = "VMK-2"}};
       }},
      {"exact key wins over an earlier case-folded one", R"({"Listen_Port": 1, "listen_port": 2})",
       [](HostConfig& c) { c.listen_port = 2; }},
      {"first case-folded key wins", R"({"Listen_Port": 1, "LISTEN_PORT": 2})",
       [](HostConfig& c) { c.listen_port = 1; }},
      {"null folder entries hold no folder", R"({"folders": [null, {"sync_key": "K"}, null]})",
       [](HostConfig& c) { c.folders = {FolderEntry{.sync_key = "K"}}; }},
      {"empty folder list", R"({"folders": []})", [](HostConfig&) {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto loaded = Load(c.text);
    ASSERT_TRUE(loaded) << loaded.error().Text();
    EXPECT_FALSE(loaded->missing);
    // Built anew for each case, so that no change carries over to the next one.
    HostConfig expected;
    c.expected_change(expected);
    EXPECT_EQ(loaded->config, expected);
  }
}

TEST_F(ConfigFileTest, RejectsBrokenJSONAndWrongTypes) {
  // Some rows sit on a boundary. 18420.0 and 1e3 are whole numbers in value but not written as
  // integers, so they are refused. 9223372036854775808 is one more than a signed 64-bit integer
  // holds. The Sync_Key row shows that the error names the key in its lower-case form, with the
  // folder's index counted from 0.
  const struct {
    std::string_view text;
    std::string_view error;  // a text ending in ": " is a prefix of the parser's message
  } cases[] = {
      {"", "invalid JSON in host config: "},
      {"{", "invalid JSON in host config: "},
      {R"({"listen_port": 1} x)", "invalid JSON in host config: "},
      {R"({"listen_port": 1,})", "invalid JSON in host config: "},
      {"{\"server_url\": \"a\xff\"}", "invalid JSON in host config: "},
      {"\xEF\xBB\xBF{}", "invalid JSON in host config: byte-order mark before the JSON text"},
      {"[]", "invalid JSON in host config: host config: expected an object, got array"},
      {R"({"listen_port": "18420"})",
       "invalid JSON in host config: listen_port: expected an integer, got string"},
      {R"({"listen_port": 18420.0})",
       "invalid JSON in host config: listen_port: expected an integer, got number"},
      {R"({"discovery_port": 1e3})",
       "invalid JSON in host config: discovery_port: expected an integer, got number"},
      {R"({"listen_port": 9223372036854775808})",
       "invalid JSON in host config: listen_port: number out of range"},
      {R"({"allow_delete": "yes"})",
       "invalid JSON in host config: allow_delete: expected a boolean, got string"},
      {R"({"auto_create_folder": 1})",
       "invalid JSON in host config: auto_create_folder: expected a boolean, got number"},
      {R"({"server_url": 5})",
       "invalid JSON in host config: server_url: expected a string, got number"},
      {R"({"password": true})",
       "invalid JSON in host config: password: expected a string, got boolean"},
      {R"({"folders": {}})", "invalid JSON in host config: folders: expected an array, got object"},
      {R"({"folders": [{}, "x"]})",
       "invalid JSON in host config: folders[1]: expected an object, got string"},
      {R"({"folders": [{"Sync_Key": 5}]})",
       "invalid JSON in host config: folders[0].sync_key: expected a string, got number"},
  };
  for (const auto& c : cases) {
    auto loaded = Load(c.text);
    ASSERT_FALSE(loaded) << c.text;
    // The parser's own wording isn't pinned, only our prefix in front of it. Errors made by the
    // decoder itself are compared in full.
    if (c.error.ends_with(": ")) {
      EXPECT_TRUE(loaded.error().Text().starts_with(c.error)) << loaded.error().Text();
      // Something must follow the prefix, or the user would see an error with no reason given.
      EXPECT_GT(loaded.error().Text().size(), c.error.size()) << c.text;
    } else {
      EXPECT_EQ(loaded.error().Text(), c.error) << c.text;
    }
  }
}

TEST_F(ConfigFileTest, ParseErrorsNeverShowTheFilesContent) {
  // The text breaks off inside the password's string, so the parser fails at the very place where
  // quoting its input would reveal the password.
  auto loaded = Load(R"({"folders": [{"sync_key": "K", "password_enc": "hunter2 and more)");
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().Text().find("hunter2"), std::string::npos) << loaded.error().Text();
}

TEST_F(ConfigFileTest, UnreadableFileIsAnError) {
  // Opening a folder read-only succeeds on Linux and the first read fails with EISDIR. That makes
  // this a test of the read error path, and shows that an error other than ENOENT isn't taken for
  // a missing file.
  fs::create_directory(path_);
  auto loaded = LoadHostConfig(path_);
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().Text(), "could not read host config: Is a directory");
}

TEST_F(ConfigFileTest, DecryptsStoredPasswordsAndKeepsThoseItCannotOpen) {
  // A holds a form sealed with this key home, B has no prefix and is taken as the password itself,
  // C, D and E carry a prefix but can't be opened, and F is empty.
  const std::string text = R"({"folders": [
      {"sync_key": "A", "password_enc": ")" +
                           Sealed("alpha pass") + R"("},
      {"sync_key": "B", "password_enc": "plain pass"},
      {"sync_key": "C", "password_enc": "ENC:DPAPI:AQAAANCMnd8BFdERjHoAwE/Cl+s="},
      {"sync_key": "D", "password_enc": "ENC:DPAPI:not base64!!"},
      {"sync_key": "E", "password_enc": "ENC:DPAPI:"},
      {"sync_key": "F", "password_enc": ""}]})";
  auto loaded = Load(text);
  ASSERT_TRUE(loaded) << loaded.error().Text();
  // A password that can't be opened is left empty and doesn't fail the load, so one bad entry
  // can't block the whole configuration.
  const std::string expected[] = {"alpha pass", "plain pass", "", "", "", ""};
  ASSERT_EQ(loaded->config.folders.size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_EQ(loaded->config.folders[i].password, expected[i]) << i;
  }

  // The next save protects the known passwords and writes the others' stored form untouched.
  ASSERT_TRUE(SaveHostConfig(path_, loaded->config));
  auto reloaded = LoadHostConfig(path_);
  ASSERT_TRUE(reloaded);
  const auto& folders = reloaded->config.folders;
  // Both had a known password, so both were sealed again, including B, which was stored in the
  // clear before.
  EXPECT_TRUE(folders[0].password_enc.starts_with("ENC:LOCAL:"));
  EXPECT_TRUE(folders[1].password_enc.starts_with("ENC:LOCAL:"));
  EXPECT_EQ(folders[1].password, "plain pass");
  // An empty password that the user didn't choose leaves the stored form alone. Clearing it here
  // would lose a secret that might still be opened elsewhere.
  EXPECT_EQ(folders[2].password_enc, "ENC:DPAPI:AQAAANCMnd8BFdERjHoAwE/Cl+s=");
  EXPECT_EQ(folders[3].password_enc, "ENC:DPAPI:not base64!!");
  EXPECT_EQ(ReadFile(path_).find("plain pass"), std::string::npos);
}

// The WebRTC settings came after the first files were written: a file without them keeps
// working and gains them at the next save, and the TURN pass phrase is kept like a password.
TEST_F(ConfigFileTest, WebRTCSettingsDefaultAndTheTURNPassPhraseIsProtected) {
  // Listing only a port stands for a file written before these settings existed.
  auto old_file = Load(R"({"listen_port": 9000})");
  ASSERT_TRUE(old_file) << old_file.error().Text();
  EXPECT_EQ(old_file->config.relay_server_address, kDefaultRelayServerAddress);
  EXPECT_EQ(old_file->config.public_stun_server, kDefaultPublicSTUNServer);
  EXPECT_TRUE(old_file->config.turn_username.empty() && old_file->config.turn_password.empty());

  // The pass phrase is given without a prefix, so loading takes it as it stands and the next save
  // has to seal it.
  auto plain = Load(R"({"relay_server_address": "192.0.2.5:3478", "turn_username": "host",
                        "turn_password_enc": "0123456789abcdefghijkl",
                        "public_stun_server": "stun.example.invalid:19302"})");
  ASSERT_TRUE(plain) << plain.error().Text();
  EXPECT_EQ(plain->config.turn_password, "0123456789abcdefghijkl");
  ASSERT_TRUE(SaveHostConfig(path_, plain->config));
  const std::string saved = ReadFile(path_);
  EXPECT_EQ(saved.find("0123456789abcdefghijkl"), std::string::npos) << saved;
  // The save replaced the stored form in the record passed to it, not just in the file.
  EXPECT_TRUE(plain->config.turn_password_enc.starts_with(crypto::kLocalSecretPrefix));

  auto again = LoadHostConfig(path_);
  ASSERT_TRUE(again) << again.error().Text();
  // Equality includes turn_password_enc. It holds because the save put the same sealed text into
  // the record and the file.
  EXPECT_EQ(again->config, plain->config);
}

TEST_F(ConfigFileTest, MigratesTheLegacySingleFolderLayout) {
  // created_at comes from the clock at load time, so only its shape can be checked.
  const std::regex minute(R"(\d{4}-\d\d-\d\d \d\d:\d\d)");
  const std::string photos_enc = Sealed("photo pass");
  const struct {
    const char* name;
    std::string text;
    std::string folder_name;
    std::string password;
  } cases[] = {
      {"protected password",
       R"({"sync_key": "VMK-1", "password_enc": ")" + photos_enc +
           R"(", "target_folder": "D:\\Backups\\Photos"})",
       "Photos", "photo pass"},
      {"drive root", R"({"sync_key": "VMK-1", "target_folder": "C:\\", "password": "p"})",
       "Primary Sync Folder", "p"},
      {"no target", R"({"sync_key": "VMK-1"})", "Primary Sync Folder", ""},
      {"posix target", R"({"sync_key": "VMK-1", "target_folder": "/srv/photos/"})", "photos", ""},
      {"plain text in password_enc", R"({"sync_key": "VMK-1", "password_enc": "plain pw"})",
       "Primary Sync Folder", "plain pw"},
      {"unreadable password_enc, plain password kept",
       R"({"sync_key": "VMK-1", "password_enc": "ENC:DPAPI:AQAA", "password": "p"})",
       "Primary Sync Folder", "p"},
      {"unreadable password_enc alone",
       R"({"sync_key": "VMK-1", "password_enc": "ENC:DPAPI:AQAA"})", "Primary Sync Folder", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto loaded = Load(c.text);
    ASSERT_TRUE(loaded) << loaded.error().Text();
    ASSERT_EQ(loaded->config.folders.size(), 1u);
    const FolderEntry& f = loaded->config.folders[0];
    EXPECT_EQ(f.id, "1");
    EXPECT_EQ(f.name, c.folder_name);
    EXPECT_EQ(f.sync_key, "VMK-1");
    // Migration copies the legacy values and leaves them in the loaded record; they are dropped
    // only from the form that is written to the file.
    EXPECT_EQ(f.password_enc, loaded->config.legacy_password_enc);
    EXPECT_EQ(f.target_folder, loaded->config.legacy_target_folder);
    EXPECT_TRUE(std::regex_match(f.created_at, minute)) << f.created_at;
    EXPECT_EQ(f.last_sync, "Never");
    EXPECT_EQ(f.password, c.password);

    // The next save writes the folder list and none of the legacy keys.
    HostConfig config = loaded->config;
    // Saving works on the copy because it seals passwords in place, and f still refers to the
    // loaded record.
    ASSERT_TRUE(SaveHostConfig(path_, config));
    auto reloaded = LoadHostConfig(path_);
    ASSERT_TRUE(reloaded);
    const HostConfig& again = reloaded->config;
    EXPECT_TRUE(again.legacy_sync_key.empty() && again.legacy_password_enc.empty() &&
                again.legacy_target_folder.empty() && again.legacy_password.empty());
    ASSERT_EQ(again.folders.size(), 1u);
    EXPECT_EQ(again.folders[0].name, c.folder_name);
    // Where the password couldn't be opened, it is empty again here: the save kept the unreadable
    // stored form.
    EXPECT_EQ(again.folders[0].password, c.password);
  }
}

TEST_F(ConfigFileTest, LegacyKeysAloneDoNotMigrate) {
  // Migration needs a legacy sync_key and an empty folder list. Here the list already has an
  // entry, so the legacy keys are read but add no folder.
  auto with_folders = Load(
      R"({"folders": [{"sync_key": "VMK-2"}], "sync_key": "VMK-1", "password": "p",
          "target_folder": "C:\\Old"})");
  ASSERT_TRUE(with_folders);
  ASSERT_EQ(with_folders->config.folders.size(), 1u);
  EXPECT_EQ(with_folders->config.folders[0].sync_key, "VMK-2");
  // Legacy values that were never migrated are dropped by the save all the same.
  ASSERT_TRUE(SaveHostConfig(path_, with_folders->config));
  const std::string saved = ReadFile(path_);
  EXPECT_EQ(saved.find("VMK-1"), std::string::npos) << saved;
  EXPECT_EQ(saved.find("Old"), std::string::npos) << saved;

  // The other condition: without a sync_key, a password and a target don't make a folder.
  auto without_key = Load(R"({"password": "p", "target_folder": "C:\\Old"})");
  ASSERT_TRUE(without_key);
  EXPECT_TRUE(without_key->config.folders.empty());
}

TEST_F(ConfigFileTest, SavesTheExactFileShape) {
  // The legacy fields are set so that the exact text below also proves they are left out.
  HostConfig config;
  config.listen_port = 443;
  config.relay_address = "relay.example:9000";
  config.allow_delete = false;
  config.legacy_sync_key = "VMK-OLD";
  config.legacy_password = "old password";
  config.folders = {
      FolderEntry{.id = "1",
                  .name = "Tom & Jerry <Photos> \"best\"",
                  .sync_key = "VMK-0123-4567-89AB-CDEF",
                  .password_enc = "ENC:DPAPI:AQAA",
                  .target_folder = R"(D:\Backups\Photos)",
                  .created_at = "2024-05-06 07:08",
                  .last_sync = "Never"},
      FolderEntry{.id = "1700000000000000000",
                  .name = "caf\xc3\xa9\ttab\x01",
                  .sync_key = "VMK-FFFF-0000-1111-2222",
                  .target_folder = "/srv/caf\xff",
                  .created_at = "2024-05-06 07:09",
                  .last_sync = "2024-05-07 10:11:12"},
  };
  ASSERT_TRUE(SaveHostConfig(path_, config));
  // Key order and indentation are part of the check. max_sessions, keep_versions_days and
  // free_space_reserve_mib are absent because they hold their defaults.
  EXPECT_EQ(ReadFile(path_), R"({
  "folders": [
    {
      "id": "1",
      "name": "Tom \u0026 Jerry \u003cPhotos\u003e \"best\"",
      "sync_key": "VMK-0123-4567-89AB-CDEF",
      "password_enc": "ENC:DPAPI:AQAA",
      "target_folder": "D:\\Backups\\Photos",
      "created_at": "2024-05-06 07:08",
      "last_sync": "Never"
    },
    {
      "id": "1700000000000000000",
      "name": "café\ttab\u0001",
      "sync_key": "VMK-FFFF-0000-1111-2222",
      "password_enc": "",
      "target_folder": "/srv/caf�",
      "created_at": "2024-05-06 07:09",
      "last_sync": "2024-05-07 10:11:12"
    }
  ],
  "server_url": "https://coordination.invalid/syncconn/",
  "listen_port": 443,
  "discovery_port": 18421,
  "relay_address": "relay.example:9000",
  "allow_delete": false,
  "auto_create_folder": true,
  "relay_server_address": "203.0.113.10:3478",
  "turn_username": "",
  "turn_password_enc": "",
  "public_stun_server": "stun.invalid:3478"
})");
  EXPECT_EQ(PermissionBits(path_), 0644u);

  config.folders.clear();
  ASSERT_TRUE(SaveHostConfig(path_, config));
  // An empty list is written as null, not []. The loader reads both as no folders.
  EXPECT_EQ(ReadFile(path_), R"({
  "folders": null,
  "server_url": "https://coordination.invalid/syncconn/",
  "listen_port": 443,
  "discovery_port": 18421,
  "relay_address": "relay.example:9000",
  "allow_delete": false,
  "auto_create_folder": true,
  "relay_server_address": "203.0.113.10:3478",
  "turn_username": "",
  "turn_password_enc": "",
  "public_stun_server": "stun.invalid:3478"
})");
  // Saving never changes the record's settings, only the protected passwords.
  EXPECT_EQ(config.legacy_sync_key, "VMK-OLD");
}

// Set, the two safety settings are written where they belong and come back; unset, they stay out
// of the file (the exact shape above), so a file without them reads as before.
TEST_F(ConfigFileTest, SavesTheVersionsAndReserveSettingsOnlyWhenSet) {
  HostConfig config;
  config.free_space_reserve_mib = 2048;
  // Only the first folder sets the number of days, so the file must show it once and not for the
  // second.
  config.folders = {FolderEntry{.id = "1", .sync_key = "VMK-A", .keep_versions_days = 30},
                    FolderEntry{.id = "2", .sync_key = "VMK-B"}};
  ASSERT_TRUE(SaveHostConfig(path_, config));
  const std::string text = ReadFile(path_);
  // The match spans the neighbouring lines, which fixes the setting as the folder's last key,
  // right after last_sync.
  EXPECT_NE(text.find(R"("last_sync": "",
      "keep_versions_days": 30
    },)"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(R"("public_stun_server": "stun.invalid:3478",
  "free_space_reserve_mib": 2048
})"),
            std::string::npos)
      << text;
  // The second folder, without the setting, has none.
  EXPECT_EQ(text.find("keep_versions_days"), text.rfind("keep_versions_days"));

  auto loaded = LoadHostConfig(path_);
  ASSERT_TRUE(loaded) << loaded.error().Text();
  // No password is set, so the save had nothing to seal and the whole record can be compared.
  EXPECT_EQ(loaded->config, config);
}

TEST_F(ConfigFileTest, MaxSessionsIsSavedOnlyWhenRaisedAndCheckedOnLoad) {
  HostConfig config;
  ASSERT_TRUE(SaveHostConfig(path_, config));
  // The default of 1 is turned into 0 in the written form, and the writer omits 0.
  EXPECT_EQ(ReadFile(path_).find("max_sessions"), std::string::npos);
  // A missing key reads as 1 again, which completes the round trip for the default.
  ASSERT_EQ(LoadHostConfig(path_)->config.max_sessions, 1);

  config.max_sessions = 4;
  ASSERT_TRUE(SaveHostConfig(path_, config));
  EXPECT_NE(ReadFile(path_).find(R"("max_sessions": 4)"), std::string::npos);
  EXPECT_EQ(LoadHostConfig(path_)->config.max_sessions, 4);

  // 0 is refused although the save uses it internally as the mark for leaving the key out. 65 is
  // the first value above the range. The text is valid JSON, so the error starts with "invalid
  // host config" and not with "invalid JSON in host config".
  for (const char* value : {"0", "-2", "65"}) {
    // Doubled braces are fmt's escape for literal ones: with 65 the text is {"max_sessions": 65}.
    const auto loaded = Load(fmt::format(R"({{"max_sessions": {}}})", value));
    ASSERT_FALSE(loaded) << value;
    EXPECT_EQ(loaded.error().Text(),
              fmt::format("invalid host config: max_sessions takes a whole number of sessions "
                          "from 1 to 64, not {}",
                          value));
  }
}

TEST(MaxSessionsText, TakesWholeNumbersInRangeOnly) {
  const std::pair<const char*, std::int64_t> taken[] = {{"1", 1}, {" 8 ", 8}, {"64", 64}};
  // 0 is outside the accepted range, so a failed parse can't be mistaken for one of the expected
  // values.
  for (const auto& [text, value] : taken) EXPECT_EQ(ParseMaxSessions(text).value_or(0), value);
  // Spaces around a number are accepted above, but a plus sign, a fraction or trailing letters are
  // not. The last entry doesn't fit in 64 bits and must be reported as out of range, not wrapped
  // round to some other number.
  for (const char* text : {"", "0", "65", "-1", "+2", "2.5", "3x", "99999999999999999999"}) {
    const auto parsed = ParseMaxSessions(text);
    ASSERT_FALSE(parsed) << text;
    // The refused input is quoted in this message, while the message for a number in the file
    // shows it bare.
    EXPECT_THAT(parsed.error().Text(), ::testing::HasSubstr("from 1 to 64, not \"")) << text;
  }
}

TEST_F(ConfigFileTest, SaveProtectsPasswordsAfreshInTheLiveRecord) {
  HostConfig config;
  config.folders = {FolderEntry{.sync_key = "A", .password = "secret pass!"},
                    FolderEntry{.sync_key = "B", .password_enc = "ENC:DPAPI:AQAA"}};
  ASSERT_TRUE(SaveHostConfig(path_, config));
  // A copy, because the second save overwrites the field.
  const std::string first = config.folders[0].password_enc;
  EXPECT_TRUE(first.starts_with("ENC:LOCAL:")) << first;
  EXPECT_EQ(config.folders[1].password_enc, "ENC:DPAPI:AQAA");
  const std::string saved = ReadFile(path_);
  EXPECT_NE(saved.find(first), std::string::npos);
  EXPECT_EQ(saved.find("secret pass!"), std::string::npos);

  ASSERT_TRUE(SaveHostConfig(path_, config));
  // The password is the same but its sealed text differs, so a save doesn't reuse the earlier
  // form.
  EXPECT_NE(config.folders[0].password_enc, first);

  auto reloaded = LoadHostConfig(path_);
  ASSERT_TRUE(reloaded);
  EXPECT_EQ(reloaded->config, config);  // a full round trip, passwords included
}

TEST_F(ConfigFileTest, FailedProtectionKeepsTheStoredFormAndStillSaves) {
  // A key folder below a regular file cannot be created, even by root.
  WriteFile(dir_ / "not-a-folder", "");
  ::setenv("XDG_DATA_HOME", (dir_ / "not-a-folder").c_str(), 1);
  // Sealing needs the key, so it fails from here on. The folder has both an old stored form and a
  // new plain password to show which of them reaches the file.
  HostConfig config;
  config.folders = {FolderEntry{.sync_key = "A", .password_enc = "OLD", .password = "new"}};
  // A failed sealing isn't an error of the save. The new password stays in the record only, and
  // the file gets the old stored form.
  ASSERT_TRUE(SaveHostConfig(path_, config));
  EXPECT_EQ(config.folders[0].password_enc, "OLD");
  EXPECT_NE(ReadFile(path_).find(R"("password_enc": "OLD")"), std::string::npos);
}

TEST_F(ConfigFileTest, SaveCreatesMissingFoldersAndEmptyPathMeansWorkingFolder) {
  // Neither a nor b exists yet, so the save has to create the whole chain of parents.
  const fs::path nested = dir_ / "a" / "b" / "host-config.json";
  HostConfig config;
  ASSERT_TRUE(SaveHostConfig(nested, config));
  EXPECT_EQ(PermissionBits(dir_ / "a"), 0755u);
  EXPECT_EQ(PermissionBits(dir_ / "a" / "b"), 0755u);

  const fs::path old_cwd = fs::current_path();
  fs::current_path(dir_ / "a" / "b");
  config.listen_port = 7;
  // The results are only collected here and checked after the working folder is restored. A
  // failing ASSERT returns from the test at once and would leave the process in the wrong folder
  // for later tests.
  auto saved = SaveHostConfig("", config);
  auto loaded = LoadHostConfig("");
  fs::current_path(old_cwd);
  ASSERT_TRUE(saved);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->config.listen_port, 7);
  // Reading through the full path proves that the empty path meant host-config.json in the working
  // folder.
  EXPECT_NE(ReadFile(nested).find(R"("listen_port": 7)"), std::string::npos);
}

TEST_F(ConfigFileTest, FailedWriteKeepsTheOldFile) {
  HostConfig config;
  config.folders = {FolderEntry{.sync_key = "A", .password = "pw one"}};
  ASSERT_TRUE(SaveHostConfig(path_, config));
  const std::string before = ReadFile(path_);

  // A folder where the temporary file has to go stops the write, even for root.
  fs::create_directory(fs::path(path_) += ".tmp");
  // The += joins text without a slash, giving host-config.json.tmp beside the file. The folder
  // needs something in it, since an empty one could be cleared away like a leftover.
  WriteFile(fs::path(path_) += ".tmp/inside", "x");
  // Makes the new content differ from the old, so that an overwritten file would show.
  config.folders.push_back(FolderEntry{.sync_key = "B"});
  auto saved = SaveHostConfig(path_, config);
  ASSERT_FALSE(saved);
  EXPECT_TRUE(saved.error().Text().starts_with("could not create ")) << saved.error().Text();
  // Compared byte for byte. The failed save had already sealed "pw one" again in the record, but
  // the file keeps its earlier sealed text.
  EXPECT_EQ(ReadFile(path_), before);
}

}  // namespace
}  // namespace velmora::config
