// Driving the windows from tests and the screenshot tool: waits that process events until a
// condition holds, and a script of steps that answers boxes and dialogs while the code under
// test sits in their loops.
#pragma once

#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <deque>
#include <functional>
#include <string>

namespace velmora::gui::guitest {

using namespace std::chrono_literals;

// Processes events until `done` holds; false when `limit` passes first.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s);

// The visible message box shown last, or null.
QMessageBox* ShownBox();
// The visible window of type T shown last (a dialog, say), or null.
template <class T>
T* Shown() {
  T* found = nullptr;
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (auto* typed = dynamic_cast<T*>(widget); typed != nullptr && widget->isVisible()) {
      found = typed;
    }
  }
  return found;
}

struct SeenBox {
  std::string title;
  std::string text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
};
SeenBox Read(const QMessageBox& box);

// Steps run in order from a timer, also inside nested loops. A step returns false while what it
// waits for has not appeared yet, and is tried again on the next tick.
class Script {
 public:
  Script();
  // Adds a step.
  Script& Then(std::function<bool()> step);
  // Answers the next message box with `button`, keeping what it showed in `seen` if given.
  Script& AnswerBox(QMessageBox::StandardButton button = QMessageBox::Ok, SeenBox* seen = nullptr);
  // Runs `act` on the next shown T.
  template <class T>
  Script& On(std::function<void(T&)> act) {
    return Then([act = std::move(act)] {
      T* shown = Shown<T>();
      if (shown == nullptr) return false;
      act(*shown);
      return true;
    });
  }
  bool Finished() const { return steps_.empty(); }

 private:
  void Tick();

  std::deque<std::function<bool()>> steps_;
  // Pending ticks end with it.
  QObject alive_;
};

// Text of the child named `name` of `window`: a label, field or button.
std::string TextOf(const QWidget& window, const char* name);

}  // namespace velmora::gui::guitest
