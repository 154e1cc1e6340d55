#include "gui/fixed_font.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QStringList>

namespace uvovez::gui {

bool IsFixedPitch(const QFont& font) {
  const QFontMetrics metrics(font);
  return metrics.horizontalAdvance(QStringLiteral("iiiiiiiiii")) == metrics.horizontalAdvance(QStringLiteral("WWWWWWWWWW"));
}

QFont FixedPitchFont() {
  const QFont desktop = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  if (IsFixedPitch(desktop)) return desktop;
  QFont hinted = desktop;
  hinted.setFamilies({QStringLiteral("monospace")});
  hinted.setStyleHint(QFont::Monospace);
  hinted.setFixedPitch(true);
  if (IsFixedPitch(hinted)) return hinted;
  for (const QString& family : QFontDatabase::families()) {
    if (!QFontDatabase::isFixedPitch(family)) continue;
    QFont face = desktop;
    face.setFamilies({family});
    if (IsFixedPitch(face)) return face;
  }
  return desktop;
}

}  // namespace uvovez::gui
