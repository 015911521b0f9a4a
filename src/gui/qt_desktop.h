// The desktop as the host program sees it: the toolkit's application object, made only once a
// window is to be shown, and only when there is a display.
#pragma once

#include <memory>

#include "desktop/desktop.h"

class QApplication;

namespace velmora::gui {

class QtDesktop final : public desktop::Desktop {
 public:
  QtDesktop();
  ~QtDesktop() override;

  bool HasDisplay() const override;
  void ShowStartupError(std::string_view title, std::string_view text) override;
  void RunHostManagerGUI(desktop::WindowServices services) override;

 private:
  // Made on first use, on the calling (main) thread.
  QApplication& Application();

  int argc_ = 1;
  char program_name_[16] = "velmora-host";
  char* argv_[2] = {program_name_, nullptr};
  std::unique_ptr<QApplication> application_;
};

}  // namespace velmora::gui
