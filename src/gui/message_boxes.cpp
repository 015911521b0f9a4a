#include "gui/message_boxes.h"

#include <fmt/format.h>

#include <QApplication>
#include <QClipboard>
#include <QEventLoop>
#include <QFileDialog>
#include <QMessageBox>
#include <QMetaObject>
#include <QThread>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <utility>

#include "gui/window_layout.h"

namespace velmora::gui {
namespace {

// A box with no owner that deletes itself once closed. The window manager keeps it above the
// host's windows, but it leaves them usable, as a box without an owner does.
// Boxes use the dialogs' font, as the desktop's own message font would be.
constexpr int kBoxCellHeight = 16;

QMessageBox* MakeBox(QMessageBox::Icon icon, const QString& title, const QString& text) {
  auto* box = new QMessageBox(icon, title, text, QMessageBox::Ok);
  box->setFont(ControlFont(kBoxCellHeight));
  box->setTextFormat(Qt::PlainText);
  box->setWindowModality(Qt::NonModal);
  box->setAttribute(Qt::WA_DeleteOnClose);
  return box;
}

void ShowBox(QMessageBox::Icon icon, std::string_view title, std::string_view text,
             std::stop_token stop) {
  QCoreApplication* app = QApplication::instance();
  if (app == nullptr) {
    fmt::print(stderr, "{}: {}\n", title, text);
    return;
  }
  const QString qt_title = QtText(title);
  const QString qt_text = QtText(text);
  if (QThread::currentThread() == app->thread()) {
    QEventLoop until_closed;
    QMessageBox* box = MakeBox(icon, qt_title, qt_text);
    QObject::connect(box, &QMessageBox::finished, &until_closed, &QEventLoop::quit);
    QObject::connect(box, &QObject::destroyed, &until_closed, &QEventLoop::quit);
    box->show();
    until_closed.exec();
    return;
  }
  // Shown by the GUI thread; this thread waits until the user has closed it, or until `stop`.
  struct Closed {
    std::mutex mutex;
    std::condition_variable_any changed;
    bool closed = false;
  };
  auto state = std::make_shared<Closed>();
  QMetaObject::invokeMethod(
      app,
      [icon, qt_title, qt_text, state]() {
        QMessageBox* box = MakeBox(icon, qt_title, qt_text);
        QObject::connect(box, &QMessageBox::finished, [state] {
          std::lock_guard lock(state->mutex);
          state->closed = true;
          state->changed.notify_all();
        });
        box->show();
      },
      Qt::QueuedConnection);
  std::unique_lock lock(state->mutex);
  state->changed.wait(lock, stop, [&state] { return state->closed; });
}

}  // namespace

void ShowInfoMessage(std::string_view title, std::string_view text, std::stop_token stop) {
  ShowBox(QMessageBox::Information, title, text, std::move(stop));
}

void ShowErrorMessage(std::string_view title, std::string_view text, std::stop_token stop) {
  ShowBox(QMessageBox::Critical, title, text, std::move(stop));
}

bool AskYesNo(QWidget* owner, std::string_view title, std::string_view text) {
  // Placed over its owner but blocking nothing: the owner must stay closable (closing the main
  // window ends the host, whatever is open).
  auto* box = new QMessageBox(QMessageBox::Warning, QtText(title), QtText(text),
                              QMessageBox::Yes | QMessageBox::No, owner);
  box->setFont(ControlFont(kBoxCellHeight));
  box->setTextFormat(Qt::PlainText);
  box->setWindowModality(Qt::NonModal);
  box->setAttribute(Qt::WA_DeleteOnClose);
  bool yes = false;
  QEventLoop until_answered;
  // Tied to the loop, so that an answer after this call returned (the loop ended because the
  // application did) reaches nothing.
  QObject::connect(box, &QMessageBox::finished, &until_answered, [&yes, &until_answered, box] {
    yes = box->clickedButton() == box->button(QMessageBox::Yes);
    until_answered.quit();
  });
  QObject::connect(box, &QObject::destroyed, &until_answered, &QEventLoop::quit);
  box->show();
  until_answered.exec();
  return yes;
}

void CopyToClipboard(std::string_view text) {
  if (QApplication::instance() == nullptr) return;
  QGuiApplication::clipboard()->setText(QtText(text));
}

std::string BrowseFolderDialog(QWidget* owner, std::string_view title) {
  QFileDialog picker(owner, QtText(title));
  picker.setFileMode(QFileDialog::Directory);
  picker.setOption(QFileDialog::ShowDirsOnly);
  picker.setWindowModality(Qt::WindowModal);
  if (picker.exec() != QDialog::Accepted || picker.selectedFiles().isEmpty()) return {};
  return picker.selectedFiles().front().toStdString();
}

}  // namespace velmora::gui
