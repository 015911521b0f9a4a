#include "folder_table.h"

#include <fmt/format.h>

#include <algorithm>
#include <string_view>

#include "base/strings.h"

namespace velmora::folders {
namespace {

// Characters on the screen: a shown value is valid UTF-8, one column per character (wide
// characters of East Asian scripts take two on most terminals and are counted as one).
std::size_t Width(std::string_view shown) {
  std::size_t width = 0;
  while (!shown.empty()) {
    shown.remove_prefix(std::max<std::size_t>(UTF8SequenceLength(shown), 1));
    ++width;
  }
  return width;
}

}  // namespace

std::string KeptVersionsShown(std::int64_t keep_versions_days) {
  if (keep_versions_days <= 0) return "off";
  return fmt::format("{} d", keep_versions_days);
}

std::string FolderTable(const std::vector<config::FolderEntry>& folders) {
  std::vector<std::vector<std::string>> rows = {
      {"Name", "Sync Key", "Target Folder", "Versions", "Last Sync"}};
  for (const config::FolderEntry& folder : folders) {
    rows.push_back({ShownValue(folder.name), ShownValue(folder.sync_key),
                    ShownValue(folder.target_folder), KeptVersionsShown(folder.keep_versions_days),
                    ShownValue(folder.last_sync)});
  }
  return Columns(rows);
}

// Quote escapes exactly what must not reach the terminal raw, and quotes and backslashes too, so
// that a value shown without quotes is always the value itself.
std::string ShownValue(const std::string& value) {
  std::string quoted = Quote(value);
  if (quoted.size() == value.size() + 2) return value;
  return quoted;
}

std::string Columns(const std::vector<std::vector<std::string>>& rows) {
  std::vector<std::size_t> widths;
  for (const auto& row : rows) {
    // The last cell of a row is never padded.
    for (std::size_t c = 0; c + 1 < row.size(); ++c) {
      if (widths.size() <= c) widths.push_back(0);
      widths[c] = std::max(widths[c], std::min(Width(row[c]), kWidestColumn));
    }
  }
  std::string table;
  for (const auto& row : rows) {
    for (std::size_t c = 0; c < row.size(); ++c) {
      table += row[c];
      if (c + 1 < row.size()) table.append(widths[c] - std::min(Width(row[c]), widths[c]) + 2, ' ');
    }
    // An empty last cell leaves no padding behind it.
    while (!table.empty() && table.back() == ' ') table.pop_back();
    table += '\n';
  }
  return table;
}

}  // namespace velmora::folders
