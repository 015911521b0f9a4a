#include "gui/qt_desktop.h"

#include <QApplication>
#include <QTimer>

#include "gui/display.h"
#include "gui/manager_window.h"
#include "gui/message_boxes.h"
#include "gui/program_icon.h"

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

void QtDesktop::RunHostManagerGUI(desktop::WindowServices services) {
  if (services.ending.stop_requested()) return;
  QApplication& app = Application();
  // A message box that closes while the window is hidden must not end the host; closing the
  // window ends it, through the exit hook.
  QApplication::setQuitOnLastWindowClosed(false);
  ManagerWindow window(std::move(services), BrowseFolderDialog, [] { QCoreApplication::exit(0); });
  window.show();
  // Started inside the loop: a loop's end requested before it runs would be lost, and closing
  // the window during the first-run dialog must end this loop too.
  QTimer::singleShot(0, &window, [&window] { window.Start(); });
  if (!window.Closed()) app.exec();
}

QApplication& QtDesktop::Application() {
  if (!application_) {
    application_ = std::make_unique<QApplication>(argc_, argv_);
    // Every window, dialog and box the program shows, the start-up error box among them.
    QApplication::setWindowIcon(ProgramIcon());
  }
  return *application_;
}

}  // namespace velmora::gui
