#include "folder_table.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "base/strings.h"

namespace velmora::folders {
namespace {

constexpr std::size_t kColumns = 4;
using Row = std::array<std::string, kColumns>;

// The value as it can be shown safely: Quote escapes exactly what must not reach the terminal
// raw, and quotes and backslashes too, so that a value shown without quotes is always the value
// itself.
std::string Shown(const std::string& value) {
  std::string quoted = Quote(value);
  if (quoted.size() == value.size() + 2) return value;
  return quoted;
}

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

std::string FolderTable(const std::vector<config::FolderEntry>& folders) {
  std::vector<Row> rows = {{"Name", "Sync Key", "Target Folder", "Last Sync"}};
  for (const config::FolderEntry& folder : folders) {
    rows.push_back({Shown(folder.name), Shown(folder.sync_key), Shown(folder.target_folder),
                    Shown(folder.last_sync)});
  }
  // The last column is never padded.
  std::array<std::size_t, kColumns - 1> widths{};
  for (const Row& row : rows) {
    for (std::size_t c = 0; c < widths.size(); ++c) {
      widths[c] = std::max(widths[c], std::min(Width(row[c]), kWidestColumn));
    }
  }
  std::string table;
  for (const Row& row : rows) {
    for (std::size_t c = 0; c < widths.size(); ++c) {
      table += row[c];
      table.append(widths[c] - std::min(Width(row[c]), widths[c]) + 2, ' ');
    }
    table += row.back();
    table += '\n';
  }
  return table;
}

std::string ShownValue(const std::string& value) { return Shown(value); }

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
    table += '\n';
  }
  return table;
}

}  // namespace velmora::folders
