/*
 * Builds the folder list and keeps its cells in step with the configuration and the running
 * sessions. ShowFolders is the way in: it picks each row's Last Sync text and passes the row
 * through showRow to SetCell, which reuses existing items, so a refresh can run often without
 * disturbing the view. Tooltips are worked out on demand by measuring the text against the present
 * column width, so they stay right after a user drags a column. The hint for an empty list is a
 * label laid over the viewport and resized with it.
 */
#include "gui/folder_table.h"

#include <QHeaderView>
#include <QHelpEvent>
#include <QLabel>
#include <QPalette>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QToolTip>
#include <array>

#include "config/sync_key.h"
#include "gui/sync_texts.h"
#include "gui/window_layout.h"

namespace velmora::gui {
namespace {

struct Column {
  const char* heading;
  int width;
};
// The order is tied to showRow, which writes columns 0 and 1 by number, and to kDestinationColumn
// (2) and kLastSyncColumn (3) in the header; moving an entry means changing those too.
constexpr std::array<Column, 4> kColumns = {{{"Folder Name / Client Label", 180},
                                             {"Sync Key", 210},
                                             {"Destination Folder", 260},
                                             {"Last Sync", 130}}};

// Cuts a path in the middle, where it tells least: its root and its last folder stay readable.
class MiddleElidingDelegate final : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

 protected:
  // The base class fills the option from the model first; then only the place of the cut is
  // changed.
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
    QStyledItemDelegate::initStyleOption(option, index);
    option->textElideMode = Qt::ElideMiddle;
  }
};

// The Last Sync text of `folder`: the progress of the session syncing it, if one runs.
std::string LastSyncText(const config::FolderEntry& folder,
                         const std::vector<status::ProgressSnapshot>& running) {
  // Both keys are normalized before comparing, so two spellings of one key still meet. The first
  // matching session wins.
  const std::string key = config::NormalizedSyncKey(folder.sync_key);
  for (const status::ProgressSnapshot& session : running) {
    if (config::NormalizedSyncKey(session.folder_key) == key) return ProgressText(session);
  }
  return folder.last_sync;
}

}  // namespace

// The label is a child of the viewport, which exists by now because the base class is built before
// the members; the viewport owns and deletes it.
FolderTable::FolderTable(QWidget* parent)
    : QTableWidget(0, kColumns.size(), parent), empty_hint_(new QLabel(viewport())) {
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setShowGrid(true);
  setWordWrap(false);
  // Tab moves on to the next control of the window instead of walking through the cells.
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
  // The table does not take ownership of a delegate, so the parent given here is what deletes it.
  setItemDelegateForColumn(kDestinationColumn, new MiddleElidingDelegate(this));
  // The selected row keeps its colour while a button has the focus.
  QPalette colours = palette();
  for (QPalette::ColorRole role : {QPalette::Highlight, QPalette::HighlightedText}) {
    colours.setColor(QPalette::Inactive, role, colours.color(QPalette::Active, role));
  }
  setPalette(colours);

  empty_hint_->setObjectName("emptyHint");
  empty_hint_->setText(QtText(kEmptyListHint));
  empty_hint_->setAlignment(Qt::AlignCenter);
  // Lets clicks on the hint reach the table below it.
  empty_hint_->setAttribute(Qt::WA_TransparentForMouseEvents);
  QPalette hint_colours = empty_hint_->palette();
  hint_colours.setColor(QPalette::WindowText, hint_colours.color(QPalette::PlaceholderText));
  empty_hint_->setPalette(hint_colours);
}

void FolderTable::ShowFolders(const std::vector<config::FolderEntry>& folders,
                              const std::vector<status::ProgressSnapshot>& running) {
  const int count = static_cast<int>(folders.size());
  empty_hint_->setVisible(count == 0);
  if (rowCount() == count && count != 0) {
    for (int row = 0; row < count; ++row) {
      showRow(row, folders[row], LastSyncText(folders[row], running));
    }
    return;
  }
  const int selected = SelectedRow();
  // The index is looked up in the new list. With A, B, C and row 1 selected, removing B makes
  // folders[1] C, so C is selected next; removing a selected last row leaves its index out of
  // range and nothing selected.
  const std::string remembered =
      selected >= 0 && selected < count ? folders[selected].sync_key : std::string();
  clearSelection();
  // Going through zero rows deletes the old items, so SetCell makes new ones for every row.
  setRowCount(0);
  setRowCount(count);
  for (int row = 0; row < count; ++row) {
    showRow(row, folders[row], LastSyncText(folders[row], running));
  }
  if (remembered.empty()) return;
  // Searches from the bottom, so if two rows share a key the lower one is selected.
  for (int row = count - 1; row >= 0; --row) {
    if (folders[row].sync_key == remembered) {
      setCurrentCell(row, 0);
      return;
    }
  }
}

int FolderTable::SelectedRow() const {
  // Lists only rows selected in full, which row selection guarantees; in single selection the
  // first is the only one.
  const QModelIndexList rows = selectionModel()->selectedRows();
  return rows.isEmpty() ? -1 : rows.front().row();
}

QString FolderTable::CutTextOf(int row, int column) const {
  const QTableWidgetItem* cell = item(row, column);
  if (cell == nullptr) return {};
  // The item view's text margin on each side, as the style draws it.
  const int margin = style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, this) + 1;
  // With a margin of 3 and a column of 180, the room is 174: a text 174 wide fits, one of 175 is
  // reported as cut.
  const int room = columnWidth(column) - 2 * margin;
  return fontMetrics().horizontalAdvance(cell->text()) > room ? cell->text() : QString();
}

bool FolderTable::viewportEvent(QEvent* event) {
  if (event->type() != QEvent::ToolTip) return QTableWidget::viewportEvent(event);
  const auto* help = static_cast<QHelpEvent*>(event);
  const QModelIndex index = indexAt(help->pos());
  const QString text = index.isValid() ? CutTextOf(index.row(), index.column()) : QString();
  if (text.isEmpty()) {
    QToolTip::hideText();
  } else {
    // The cell's rectangle makes the tip disappear once the mouse leaves that cell.
    QToolTip::showText(help->globalPos(), text, viewport(), visualRect(index));
  }
  return true;
}

void FolderTable::resizeEvent(QResizeEvent* event) {
  // The base class goes first because laying out the headers can change the viewport the hint has
  // to cover.
  QTableWidget::resizeEvent(event);
  empty_hint_->setGeometry(viewport()->rect());
}

void FolderTable::showRow(int row, const config::FolderEntry& folder,
                          const std::string& last_sync) {
  SetCell(row, 0, folder.name);
  SetCell(row, 1, folder.sync_key);
  SetCell(row, kDestinationColumn, folder.target_folder);
  SetCell(row, kLastSyncColumn, last_sync);
}

void FolderTable::SetCell(int row, int column, const std::string& text) {
  const QString shown = QtText(text);
  if (QTableWidgetItem* cell = item(row, column)) {
    // An equal text leaves the item alone, so a progress update touches only the cells that
    // changed.
    if (cell->text() != shown) cell->setText(shown);
    return;
  }
  auto* cell = new QTableWidgetItem(shown);
  cell->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
  setItem(row, column, cell);
}

}  // namespace velmora::gui
