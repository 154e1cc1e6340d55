// The result view's font: one whose characters all take the same width, since replies are
// laid out in columns for a terminal.
#pragma once

#include <QFont>

namespace uvovez::gui {

// Measured, not taken from the font's own word: some monospace faces say they are not,
// and a family alias says what fontconfig was told, not what it gives.
bool IsFixedPitch(const QFont& font);

// The desktop's fixed font when it is fixed-pitch (a theme set for its colours alone can
// leave it proportional), else the first face here that is.
QFont FixedPitchFont();

}  // namespace uvovez::gui
