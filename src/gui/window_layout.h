// The look shared by the manager window and its dialogs: fixed-size windows placed on the
// screen, one font per window, and controls at fixed pixel positions.
#pragma once

#include <QFont>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <string_view>

class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

namespace velmora::gui {

// The window sizes given for each window are outer sizes, frame and caption included, as a
// fixed-size window with a caption has them on the desktop it was designed for; the toolkit
// sizes the area inside the frame.
inline constexpr QSize kFrameExtent{6, 29};

QString QtText(std::string_view text);

// A button caption whose "&" is shown rather than taken as a keyboard mnemonic.
QString LiteralCaption(std::string_view text);

// The controls' font for a window whose design gives the font as a cell height in pixels.
QFont ControlFont(int cell_height);

// Makes `window` a fixed-size top-level window with a close and a minimise box and no maximise
// box, its frame at `position` and `outer_size` including the frame.
void FixWindow(QWidget& window, std::string_view title, QPoint position, QSize outer_size);

// Sets a one-line label's text; when the label is too narrow to show all of it, its tooltip shows
// it whole.
void SetLabelText(QLabel& label, const QString& text);

// Controls placed at `area`, in the coordinates of the window's inner area.
QLabel* AddLabel(QWidget& window, std::string_view text, QRect area);
QLineEdit* AddTextField(QWidget& window, std::string_view text, QRect area);
QPushButton* AddButton(QWidget& window, std::string_view caption, QRect area);

}  // namespace velmora::gui
