// The history of one folder, opened from the folder list's context menu: one row per session
// attempt, newest first (time, client, transport, outcome and reason, files, bytes, duration).
// It blocks no window and closes with Escape, its Close button or the manager window.
#pragma once

#include <QDialog>
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "history/history.h"

namespace velmora::gui {

inline constexpr std::size_t kHistoryRowsShown = 200;

// The texts of one record's row, in the order of the window's columns.
std::array<std::string, 7> HistoryRowTexts(const history::SessionRecord& record);

class HistoryWindow final : public QDialog {
 public:
  // `records` oldest first, as the history file keeps them; a failed read shows its reason.
  HistoryWindow(QWidget* parent, std::string_view folder_name,
                const Result<std::vector<history::SessionRecord>>& records);
};

}  // namespace velmora::gui
