#include "gui/prompt_dialog.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFileDialog>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>

#include "gui/window_layout.h"

namespace velmora::gui {
namespace {

constexpr int kDialogCellHeight = 16;

// Windows that answer Enter and Escape themselves while a dialog runs: message boxes, and the
// folder picker with its popups (the completion list of a typed path, say), which own the
// keys for as long as they are open, wherever the focus is.
bool KeepsOwnKeys(const QWidget* window, const QWidget* dialog) {
  if (QApplication::activePopupWidget() != nullptr) return true;
  if (const QWidget* modal = QApplication::activeModalWidget(); modal != nullptr && modal != dialog) {
    return true;
  }
  return qobject_cast<const QMessageBox*>(window) != nullptr ||
         qobject_cast<const QFileDialog*>(window) != nullptr ||
         window->windowType() == Qt::Popup;
}

}  // namespace

PromptDialog::PromptDialog(std::string_view title, QPoint position, QSize outer_size) {
  FixWindow(*this, title, position, outer_size);
  setFont(ControlFont(kDialogCellHeight));
}

bool PromptDialog::Run(QWidget* focus) {
  accepted_ = false;
  show();
  activateWindow();
  if (focus != nullptr) focus->setFocus();
  // The filter installed last is asked first, so a dialog opened from within this one takes the
  // keys while it runs.
  qApp->installEventFilter(this);
  until_closed_.exec();
  qApp->removeEventFilter(this);
  return accepted_;
}

void PromptDialog::SetCommandButtons(QPushButton* accept, QPushButton* cancel) {
  accept->setDefault(true);
  connect(accept, &QPushButton::clicked, this, [this] { AcceptCommand(); });
  connect(cancel, &QPushButton::clicked, this, [this] { close(); });
}

void PromptDialog::AcceptCommand() {
  if (!Accept()) return;
  accepted_ = true;
  close();
}

void PromptDialog::closeEvent(QCloseEvent* event) {
  event->accept();
  until_closed_.quit();
}

bool PromptDialog::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::KeyPress || !watched->isWidgetType()) return false;
  const int key = static_cast<QKeyEvent*>(event)->key();
  if (key != Qt::Key_Return && key != Qt::Key_Enter && key != Qt::Key_Escape) return false;
  if (KeepsOwnKeys(static_cast<QWidget*>(watched)->window(), this)) return false;
  if (key == Qt::Key_Escape) {
    close();
  } else {
    AcceptCommand();
  }
  return true;
}

}  // namespace velmora::gui
