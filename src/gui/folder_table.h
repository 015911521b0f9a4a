// The folder list of the manager window: one row per folder in configuration order, four
// columns of fixed width, grid lines, one whole row selected at a time and still shown as
// selected while another control has the focus. A cell too narrow for its text shows the whole
// text as a tooltip; a destination path too long for its cell is cut in the middle, where its
// least telling part is. An empty list says how to add the first folder.
#pragma once

#include <QString>
#include <QTableWidget>
#include <vector>

#include "config/host_config.h"
#include "status/progress.h"

class QLabel;

namespace velmora::gui {

inline constexpr int kDestinationColumn = 2;
inline constexpr int kLastSyncColumn = 3;
inline constexpr const char* kEmptyListHint = "No folders yet: press + Add Folder";

class FolderTable final : public QTableWidget {
 public:
  explicit FolderTable(QWidget* parent);

  // Shows `folders`, and in the Last Sync cell of a folder that a session in `running` is
  // syncing, that session's progress. With as many rows as folders (and at least one), only
  // the cell texts change, so the selection and the scroll position stay. Otherwise the rows
  // are rebuilt and the selection follows the sync key of the folder now at the selected row's
  // index, which after a removal is the folder that moved up into its place.
  void ShowFolders(const std::vector<config::FolderEntry>& folders,
                   const std::vector<status::ProgressSnapshot>& running = {});

  // The selected row, or -1.
  int SelectedRow() const;

  // The whole text of a cell whose text does not fit it at the column's present width; empty
  // when it fits or there is no such cell.
  QString CutTextOf(int row, int column) const;

 protected:
  bool viewportEvent(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void showRow(int row, const config::FolderEntry& folder, const std::string& last_sync);
  void SetCell(int row, int column, const std::string& text);

  QLabel* empty_hint_;
};

}  // namespace velmora::gui
