#include "gui/qt_desktop.h"

#include <QApplication>

#include "gui/display.h"
#include "gui/manager_window.h"
#include "gui/message_boxes.h"

namespace velmora::gui {

QtDesktop::QtDesktop() = default;
QtDesktop::~QtDesktop() = default;

bool QtDesktop::HasDisplay() const {
  return DisplayAvailable();
}

void QtDesktop::ShowStartupError(std::string_view title, std::string_view text) {
  Application();
  ShowErrorMessage(title, text);
}

void QtDesktop::RunHostManagerGUI(WindowServices services) {
  QApplication& app = Application();
  // A message box that closes while the window is hidden must not end the host; closing the
  // window ends it, through the exit hook.
  QApplication::setQuitOnLastWindowClosed(false);
  ManagerWindow window(std::move(services));
  window.show();
  window.Start();
  app.exec();
}

QApplication& QtDesktop::Application() {
  if (!application_) application_ = std::make_unique<QApplication>(argc_, argv_);
  return *application_;
}

}  // namespace velmora::gui
