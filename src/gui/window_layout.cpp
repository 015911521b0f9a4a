/*
 * Builds fixed-size windows and puts labels, text fields and buttons at given pixel areas in them.
 * The Add functions create each control as a child of the window, which then owns and deletes it;
 * the returned pointer is only for further set-up.
 */
#include "gui/window_layout.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStringList>
#include <QWidget>
#include <cmath>

namespace velmora::gui {

QString QtText(std::string_view text) {
  // The length is passed along because a string_view need not end in a null character.
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QString LiteralCaption(std::string_view text) {
  QString caption = QtText(text);
  caption.replace(QStringLiteral("&"), QStringLiteral("&&"));
  return caption;
}

// A cell height of 16 gives glyphs of 12 pixels.
QFont ControlFont(int cell_height) {
  QFont font;
  // The designed face first; Open Sans has close metrics on Linux desktops.
  font.setFamilies({QStringLiteral("Segoe UI"), QStringLiteral("Open Sans"),
                    QStringLiteral("Liberation Sans"), QStringLiteral("DejaVu Sans")});
  // A cell height includes the internal leading: the glyphs' em is about three quarters of it.
  font.setPixelSize(static_cast<int>(std::lround(cell_height * 0.75)));
  font.setWeight(QFont::Normal);
  return font;
}

void FixWindow(QWidget& window, std::string_view title, QPoint position, QSize outer_size) {
  // The customize hint turns off the default decorations, so only the ones listed appear; the
  // maximise button is absent because it is not named.
  window.setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                        Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                        Qt::WindowCloseButtonHint);
  window.setWindowTitle(QtText(title));
  // An outer size of 400 by 300 leaves 394 by 271 inside the frame.
  window.setFixedSize(outer_size - kFrameExtent);
  window.move(position);
}

void SetLabelText(QLabel& label, const QString& text) {
  label.setText(text);
  // Measured with the label's present font and width, so both must be set before the text.
  const bool cut = label.fontMetrics().horizontalAdvance(text) > label.contentsRect().width();
  label.setToolTip(cut ? text : QString());
}

QLabel* AddLabel(QWidget& window, std::string_view text, QRect area) {
  auto* label = new QLabel(QtText(text), &window);
  // Otherwise the label would guess the format, and text that looks like markup would be rendered
  // instead of shown as written.
  label->setTextFormat(Qt::PlainText);
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  label->setGeometry(area);
  return label;
}

QLineEdit* AddTextField(QWidget& window, std::string_view text, QRect area) {
  auto* field = new QLineEdit(QtText(text), &window);
  field->setGeometry(area);
  return field;
}

QPushButton* AddButton(QWidget& window, std::string_view caption, QRect area) {
  auto* button = new QPushButton(LiteralCaption(caption), &window);
  // Enter belongs to the window's accept command, whichever button has the focus.
  button->setAutoDefault(false);
  button->setGeometry(area);
  return button;
}

}  // namespace velmora::gui
