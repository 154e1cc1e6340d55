// The program's five icons, drawn from the pictures in resources/icons.
#pragma once

#include <QIcon>
#include <QPixmap>
#include <string_view>

#include "platform/canvas.h"

namespace uvovez::gui {

const QPixmap& IconPixmap(platform::Icon icon);
// By resource name ("Finger", "Finger2", "Connect", "Resolve", "Receive"); a null pixmap
// for any other name.
QPixmap IconByName(std::string_view name);
QIcon AppIcon();

}  // namespace uvovez::gui
