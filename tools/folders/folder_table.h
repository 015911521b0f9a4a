// The table that `velmora-folders list` prints: a heading and one row per folder, in columns.
//
// Every value comes from a file that anybody who may edit it can fill with anything. A value
// with a control character (a line break would fake a row, an escape sequence could repaint the
// screen), a quote, a backslash or bytes that are not UTF-8 is shown quoted, with escapes, as
// error texts show names; any other value as it is. No column is padded wider than
// kWidestColumn characters: a longer value is shown whole and pushes the rest of its own row
// along, instead of every row.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "config/host_config.h"

namespace velmora::folders {

inline constexpr std::size_t kWidestColumn = 40;

std::string FolderTable(const std::vector<config::FolderEntry>& folders);

// A value as the table shows it: as it is, or quoted with escapes (see above).
std::string ShownValue(const std::string& value);

// Rows of cells already made safe with ShownValue, laid out in columns as the folder table is.
std::string Columns(const std::vector<std::vector<std::string>>& rows);

}  // namespace velmora::folders
