// A small dialog that collects input: fixed size, its own loop, an accept and a cancel command.
//
// Enter gives the accept command and Escape the cancel command whatever has the focus, also
// when the focus is in another window of the host, for as long as the dialog runs. Message boxes,
// and the folder picker and its popups while they are open, keep their own keys. The dialog
// blocks no other window.
#pragma once

#include <QEventLoop>
#include <QPoint>
#include <QSize>
#include <QWidget>
#include <string_view>

class QPushButton;

namespace velmora::gui {

class PromptDialog : public QWidget {
 public:
  // Shows the dialog with the focus in `focus` and returns once it is closed; true when it was
  // closed by an accept command that took the input.
  bool Run(QWidget* focus);

 protected:
  PromptDialog(std::string_view title, QPoint position, QSize outer_size);
  // Checks and keeps the input; true when the dialog may close as accepted.
  virtual bool Accept() = 0;
  void SetCommandButtons(QPushButton* accept, QPushButton* cancel);

  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void AcceptCommand();

  QEventLoop until_closed_;
  bool accepted_ = false;
};

}  // namespace velmora::gui
