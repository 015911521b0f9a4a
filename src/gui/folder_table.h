// The folder list of the manager window: one row per folder in configuration order, four
// columns of fixed width, grid lines, one whole row selected at a time and still shown as
// selected while another control has the focus.
#pragma once

#include <QTableWidget>
#include <vector>

#include "config/host_config.h"

namespace velmora::gui {

class FolderTable final : public QTableWidget {
 public:
  explicit FolderTable(QWidget* parent);

  // Shows `folders`. With as many rows as folders (and at least one), only the cell texts
  // change, so the selection and the scroll position stay. Otherwise the rows are rebuilt and
  // the selection follows the sync key of the folder now at the selected row's index, which
  // after a removal is the folder that moved up into its place.
  void ShowFolders(const std::vector<config::FolderEntry>& folders);

  // The selected row, or -1.
  int SelectedRow() const;

 private:
  void showRow(int row, const config::FolderEntry& folder);
  void SetCell(int row, int column, const std::string& text);
};

}  // namespace velmora::gui
