/*
 * Shows the recorded sessions of one folder in a dialog that deletes itself when closed, so it has
 * to be created with new and not be used after closing. The constructor takes one of three paths:
 * the reason of a failed read, a note that there are no sessions, or a table. RecordTable turns
 * the records round to put the newest on top and gets each row's texts from HistoryRowTexts. The
 * records are read only during construction; later sessions do not appear in an open window.
 */
#include "gui/history_window.h"

#include <fmt/format.h>

#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>
#include <ranges>

#include "gui/sync_texts.h"
#include "gui/window_layout.h"
#include "status/progress_text.h"

namespace velmora::gui {
namespace {

struct Column {
  const char* heading;
  int width;
};
// Same order as the texts in HistoryRowTexts, which fill the cells by index. The widths add up to
// 770, which leaves a little room in the window's 800.
constexpr std::array<Column, 7> kColumns = {{{"Time", 140},
                                             {"Client", 120},
                                             {"Transport", 70},
                                             {"Outcome", 170},
                                             {"Files", 120},
                                             {"Bytes", 70},
                                             {"Duration", 80}}};
// Has to stay the index of "Outcome" above, since the failure tooltip is built from and set on
// this column.
constexpr int kOutcomeColumn = 3;

// The received count is always there, the others only above zero: 12 received and 2 deleted give
// "12, 2 deleted", and none received with 3 failed gives "0, 3 failed".
std::string FilesText(const history::SessionRecord& record) {
  std::string text = fmt::format("{}", record.files_received);
  if (record.files_deleted > 0) text += fmt::format(", {} deleted", record.files_deleted);
  if (record.files_failed > 0) text += fmt::format(", {} failed", record.files_failed);
  return text;
}

QTableWidget* RecordTable(QWidget* parent, const std::vector<history::SessionRecord>& records) {
  auto* table = new QTableWidget(static_cast<int>(records.size()), kColumns.size(), parent);
  table->setObjectName("history");
  table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table->setSelectionBehavior(QAbstractItemView::SelectRows);
  table->setWordWrap(false);
  table->verticalHeader()->hide();
  table->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  for (int column = 0; column < static_cast<int>(kColumns.size()); ++column) {
    table->setHorizontalHeaderItem(column, new QTableWidgetItem(QtText(kColumns[column].heading)));
    table->setColumnWidth(column, kColumns[column].width);
  }
  int row = 0;
  // Records come oldest first, so the last of three lands in row 0.
  for (const history::SessionRecord& record : std::views::reverse(records)) {
    const auto texts = HistoryRowTexts(record);
    for (int column = 0; column < static_cast<int>(texts.size()); ++column) {
      auto* cell = new QTableWidgetItem(QtText(texts[column]));
      // A column can be too narrow for its text, so each cell offers the whole of it as a tooltip.
      cell->setToolTip(cell->text());
      table->setItem(row, column, cell);
    }
    if (!record.first_failures.empty()) {
      // Starts with the outcome text because this tooltip replaces the one set above; two failures
      // make three lines.
      std::string failures = texts[kOutcomeColumn];
      for (const std::string& failure : record.first_failures) failures += "\n" + failure;
      table->item(row, kOutcomeColumn)->setToolTip(QtText(failures));
    }
    ++row;
  }
  return table;
}

}  // namespace

std::array<std::string, 7> HistoryRowTexts(const history::SessionRecord& record) {
  return {
      LocalTimeText(record.started_unix_ms),
      record.client_name,
      record.transport,
      record.reason.empty() ? record.outcome : fmt::format("{}: {}", record.outcome, record.reason),
      FilesText(record),
      status::ByteCount(record.bytes),
      DurationText(record.duration_seconds)};
}

HistoryWindow::HistoryWindow(QWidget* parent, std::string_view folder_name,
                             const Result<std::vector<history::SessionRecord>>& records)
    : QDialog(parent) {
  // Covers a plain close(); the connection to finished below covers Escape and the Close button.
  // Both may act on one closing, as a repeated deleteLater is harmless.
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(QtText(fmt::format("History — {}", folder_name)));
  resize(800, 380);
  auto* layout = new QVBoxLayout(this);
  if (!records) {
    auto* reason = new QLabel(QtText(records.error().Text()), this);
    reason->setObjectName("historyMissing");
    reason->setWordWrap(true);
    layout->addWidget(reason);
  } else if (records->empty()) {
    auto* none = new QLabel(QStringLiteral("No sessions recorded for this folder yet."), this);
    // Shares its object name with the error label; only one of the two is ever created.
    none->setObjectName("historyMissing");
    layout->addWidget(none);
  } else {
    layout->addWidget(RecordTable(this, *records));
  }
  auto* close = new QPushButton(QStringLiteral("Close"), this);
  close->setObjectName("close");
  // Otherwise Enter anywhere in the dialog would press this button and close the window.
  close->setAutoDefault(false);
  connect(close, &QPushButton::clicked, this, &QDialog::reject);
  layout->addWidget(close, 0, Qt::AlignRight);
  // A rejected dialog is only hidden; this one is made for each opening and goes when closed.
  connect(this, &QDialog::finished, this, &QObject::deleteLater);
}

}  // namespace velmora::gui
