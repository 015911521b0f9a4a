#include "gui/gui_test_support.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QtTest/QTest>

namespace velmora::gui::guitest {

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    QTest::qWait(1);
  }
  return true;
}

QMessageBox* ShownBox() {
  return Shown<QMessageBox>();
}

SeenBox Read(const QMessageBox& box) {
  return {box.windowTitle().toStdString(), box.text().toStdString(), box.icon()};
}

Script::Script() {
  Tick();
}

// The toolkit never fires a timer again while its handler still runs, and a step may open a
// loop of its own (a box, a dialog) inside which the next steps must run. So every tick
// schedules its successor on a fresh timer before it runs its step, and the step leaves the
// queue while it runs, returning to its head only when it waits on.
void Script::Tick() {
  QTimer::singleShot(5, &alive_, [this] { Tick(); });
  if (steps_.empty()) return;
  std::function<bool()> step = std::move(steps_.front());
  steps_.pop_front();
  if (!step()) steps_.push_front(std::move(step));
}

Script& Script::Then(std::function<bool()> step) {
  steps_.push_back(std::move(step));
  return *this;
}

Script& Script::AnswerBox(QMessageBox::StandardButton button, SeenBox* seen) {
  return Then([button, seen] {
    QMessageBox* box = ShownBox();
    if (box == nullptr) return false;
    if (seen != nullptr) *seen = Read(*box);
    box->button(button)->click();
    return true;
  });
}

std::string TextOf(const QWidget& window, const char* name) {
  const QObject* child = window.findChild<QObject*>(name);
  if (const auto* label = qobject_cast<const QLabel*>(child)) return label->text().toStdString();
  if (const auto* field = qobject_cast<const QLineEdit*>(child)) return field->text().toStdString();
  if (const auto* button = qobject_cast<const QAbstractButton*>(child)) {
    return button->text().toStdString();
  }
  return "(no label, field or button named " + std::string(name) + ")";
}

}  // namespace velmora::gui::guitest
