#include "gui/program_icon.h"

#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

namespace velmora::gui {

QIcon ProgramIcon() {
  QSvgRenderer picture(QStringLiteral(":/velmora-host.svg"));
  QIcon icon;
  if (!picture.isValid()) return icon;
  // Rendered here rather than left to an icon engine plugin, which a desktop may lack.
  for (const int side : {16, 24, 32, 48, 64, 128, 256}) {
    QPixmap pixmap(side, side);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    picture.render(&painter);
    painter.end();
    icon.addPixmap(pixmap);
  }
  return icon;
}

}  // namespace velmora::gui
