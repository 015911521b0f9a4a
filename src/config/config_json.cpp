#include "config/config_json.h"

#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>

#include "base/strings.h"

namespace velmora::config {
namespace {

// Document order is kept, so that the case-insensitive fallback picks the first such key.
using Json = nlohmann::ordered_json;

// The value stored under `key`: the exact key, else the first key equal without regard to case.
const Json* findKey(const Json& object, std::string_view key) {
  if (auto it = object.find(std::string(key)); it != object.end()) return &*it;
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (equalFoldAscii(it.key(), key)) return &it.value();
  }
  return nullptr;
}

std::unexpected<Error> wrongType(std::string_view field, std::string_view expected,
                                 const Json& value) {
  return fail("{}: expected {}, got {}", field, expected, value.type_name());
}

// Reads the field `key` of `object` into `out`; `where` names it in errors.
class FieldReader {
 public:
  FieldReader(const Json& object, std::string where) : object_(object), where_(std::move(where)) {}

  Result<void> read(std::string_view key, std::string& out) const {
    const Json* value = present(key);
    if (value == nullptr) return {};
    if (!value->is_string()) return wrongType(name(key), "a string", *value);
    out = value->get<std::string>();
    return {};
  }

  Result<void> read(std::string_view key, std::int64_t& out) const {
    const Json* value = present(key);
    if (value == nullptr) return {};
    if (value->is_number_unsigned() &&
        value->get<std::uint64_t>() > std::uint64_t{std::numeric_limits<std::int64_t>::max()}) {
      return fail("{}: number out of range", name(key));
    }
    // Fractions and exponents are not integers, even when their value happens to be whole.
    if (!value->is_number_integer()) return wrongType(name(key), "an integer", *value);
    out = value->get<std::int64_t>();
    return {};
  }

  Result<void> read(std::string_view key, bool& out) const {
    const Json* value = present(key);
    if (value == nullptr) return {};
    if (!value->is_boolean()) return wrongType(name(key), "a boolean", *value);
    out = value->get<bool>();
    return {};
  }

  // Null when the key is missing or its value is null.
  const Json* present(std::string_view key) const {
    const Json* value = findKey(object_, key);
    return value == nullptr || value->is_null() ? nullptr : value;
  }

  std::string name(std::string_view key) const {
    return where_.empty() ? std::string(key) : where_ + "." + std::string(key);
  }

 private:
  const Json& object_;
  std::string where_;
};

// Reads each listed key into its field and stops at the first failure.
template <class... Fields>
Result<void> readFields(const FieldReader& reader, Fields&&... fields) {
  Result<void> result;
  ((result = result ? reader.read(fields.first, fields.second) : result), ...);
  return result;
}

template <class T>
std::pair<std::string_view, T&> field(std::string_view key, T& target) {
  return {key, target};
}

Result<void> decodeFolder(const Json& value, std::string where, FolderEntry& folder) {
  if (!value.is_object()) return wrongType(where, "an object", value);
  const FieldReader reader(value, std::move(where));
  return readFields(reader, field("id", folder.id), field("name", folder.name),
                    field("sync_key", folder.sync_key), field("password_enc", folder.password_enc),
                    field("target_folder", folder.target_folder),
                    field("created_at", folder.created_at), field("last_sync", folder.last_sync));
}

Result<void> decodeFolders(const FieldReader& reader, std::vector<FolderEntry>& folders) {
  const Json* list = reader.present("folders");
  if (list == nullptr) return {};
  if (!list->is_array()) return wrongType("folders", "an array", *list);
  std::vector<FolderEntry> decoded;
  for (std::size_t i = 0; i < list->size(); ++i) {
    // A null entry holds no folder; keeping it would give an entry without key or directory.
    if ((*list)[i].is_null()) continue;
    FolderEntry folder;
    if (auto ok = decodeFolder((*list)[i], fmt::format("folders[{}]", i), folder); !ok) return ok;
    decoded.push_back(std::move(folder));
  }
  folders = std::move(decoded);
  return {};
}

Json encodeFolder(const FolderEntry& folder) {
  Json out = Json::object();
  out["id"] = folder.id;
  out["name"] = folder.name;
  out["sync_key"] = folder.sync_key;
  out["password_enc"] = folder.password_enc;
  out["target_folder"] = folder.target_folder;
  out["created_at"] = folder.created_at;
  out["last_sync"] = folder.last_sync;
  return out;
}

void putUnlessEmpty(Json& out, const char* key, const std::string& value) {
  if (!value.empty()) out[key] = value;
}

// Keeps the file safe to embed in HTML or XML, like all JSON this host writes. These three
// characters occur in the output only inside strings, since the keys are fixed.
std::string escapeMarkupCharacters(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '<':
        out += "\\u003c";
        break;
      case '>':
        out += "\\u003e";
        break;
      case '&':
        out += "\\u0026";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace

Result<void> decodeHostConfig(std::string_view text, HostConfig& config) {
  // The parser would skip a byte-order mark silently; the file format does not allow one.
  if (text.starts_with("\xEF\xBB\xBF")) return fail("byte-order mark before the JSON text");
  Json document;
  try {
    document = Json::parse(text);
  } catch (const Json::exception& e) {
    return fail("{}", e.what());
  }
  if (document.is_null()) return {};
  if (!document.is_object()) return wrongType("host config", "an object", document);
  const FieldReader reader(document, "");
  if (auto ok = decodeFolders(reader, config.folders); !ok) return ok;
  return readFields(
      reader, field("server_url", config.server_url), field("listen_port", config.listen_port),
      field("discovery_port", config.discovery_port), field("relay_address", config.relay_address),
      field("allow_delete", config.allow_delete),
      field("auto_create_folder", config.auto_create_folder),
      field("sync_key", config.legacy_sync_key), field("password_enc", config.legacy_password_enc),
      field("target_folder", config.legacy_target_folder),
      field("password", config.legacy_password));
}

std::string encodeHostConfig(const HostConfig& config) {
  Json out = Json::object();
  if (config.folders.empty()) {
    out["folders"] = nullptr;
  } else {
    Json& folders = out["folders"] = Json::array();
    for (const FolderEntry& folder : config.folders) folders.push_back(encodeFolder(folder));
  }
  out["server_url"] = config.server_url;
  out["listen_port"] = config.listen_port;
  out["discovery_port"] = config.discovery_port;
  out["relay_address"] = config.relay_address;
  out["allow_delete"] = config.allow_delete;
  out["auto_create_folder"] = config.auto_create_folder;
  putUnlessEmpty(out, "sync_key", config.legacy_sync_key);
  putUnlessEmpty(out, "password_enc", config.legacy_password_enc);
  putUnlessEmpty(out, "target_folder", config.legacy_target_folder);
  putUnlessEmpty(out, "password", config.legacy_password);
  // Bytes that are not UTF-8 (a path typed in another encoding) become U+FFFD instead of
  // failing the save.
  return escapeMarkupCharacters(out.dump(2, ' ', false, Json::error_handler_t::replace));
}

}  // namespace velmora::config
