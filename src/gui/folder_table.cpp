#include "gui/folder_table.h"

#include <QHeaderView>
#include <QPalette>
#include <array>

#include "gui/window_layout.h"

namespace velmora::gui {
namespace {

struct Column {
  const char* heading;
  int width;
};
constexpr std::array<Column, 4> kColumns = {{{"Folder Name / Client Label", 180},
                                             {"Sync Key", 210},
                                             {"Destination Folder", 260},
                                             {"Last Sync", 130}}};

}  // namespace

FolderTable::FolderTable(QWidget* parent) : QTableWidget(0, kColumns.size(), parent) {
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setShowGrid(true);
  setWordWrap(false);
  setTabKeyNavigation(false);
  verticalHeader()->hide();
  verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
  QHeaderView* header = horizontalHeader();
  // Widths stay as set: a user may drag them, nothing stretches them.
  header->setStretchLastSection(false);
  header->setSectionResizeMode(QHeaderView::Interactive);
  header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  header->setHighlightSections(false);
  for (int column = 0; column < static_cast<int>(kColumns.size()); ++column) {
    setHorizontalHeaderItem(column, new QTableWidgetItem(QtText(kColumns[column].heading)));
    setColumnWidth(column, kColumns[column].width);
  }
  // The selected row keeps its colour while a button has the focus.
  QPalette colours = palette();
  for (QPalette::ColorRole role : {QPalette::Highlight, QPalette::HighlightedText}) {
    colours.setColor(QPalette::Inactive, role, colours.color(QPalette::Active, role));
  }
  setPalette(colours);
}

void FolderTable::ShowFolders(const std::vector<config::FolderEntry>& folders) {
  const int count = static_cast<int>(folders.size());
  if (rowCount() == count && count != 0) {
    for (int row = 0; row < count; ++row) showRow(row, folders[row]);
    return;
  }
  const int selected = SelectedRow();
  const std::string remembered =
      selected >= 0 && selected < count ? folders[selected].sync_key : std::string();
  clearSelection();
  setRowCount(0);
  setRowCount(count);
  for (int row = 0; row < count; ++row) showRow(row, folders[row]);
  if (remembered.empty()) return;
  for (int row = count - 1; row >= 0; --row) {
    if (folders[row].sync_key == remembered) {
      setCurrentCell(row, 0);
      return;
    }
  }
}

int FolderTable::SelectedRow() const {
  const QModelIndexList rows = selectionModel()->selectedRows();
  return rows.isEmpty() ? -1 : rows.front().row();
}

void FolderTable::showRow(int row, const config::FolderEntry& folder) {
  SetCell(row, 0, folder.name);
  SetCell(row, 1, folder.sync_key);
  SetCell(row, 2, folder.target_folder);
  SetCell(row, 3, folder.last_sync);
}

void FolderTable::SetCell(int row, int column, const std::string& text) {
  const QString shown = QtText(text);
  if (QTableWidgetItem* cell = item(row, column)) {
    if (cell->text() != shown) cell->setText(shown);
    return;
  }
  auto* cell = new QTableWidgetItem(shown);
  cell->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
  setItem(row, column, cell);
}

}  // namespace velmora::gui
