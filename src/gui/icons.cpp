/*
 * Maps the engine's icon values and the resource names to pixmaps built from the compiled-in XPM
 * pictures. A name is first turned into an icon value, so both ways share one set of pixmaps.
 */
#include "gui/icons.h"

#include <map>

#include "resources/icons/connect.xpm"
#include "resources/icons/finger.xpm"
#include "resources/icons/finger2.xpm"
#include "resources/icons/receive.xpm"
#include "resources/icons/resolve.xpm"

namespace uvovez::gui {

const QPixmap& IconPixmap(platform::Icon icon) {
  // Loaded once, when first drawn, and shared by every window.
  static const std::map<platform::Icon, QPixmap> pixmaps = {
      {platform::Icon::Finger, QPixmap(finger_xpm)},   {platform::Icon::Finger2, QPixmap(finger2_xpm)},
      {platform::Icon::Connect, QPixmap(connect_xpm)}, {platform::Icon::Resolve, QPixmap(resolve_xpm)},
      {platform::Icon::Receive, QPixmap(receive_xpm)},
  };
  // at() throws for an icon without an entry, so a new icon needs one here.
  return pixmaps.at(icon);
}

QPixmap IconByName(std::string_view name) {
  static const std::map<std::string_view, platform::Icon> names = {
      {"Finger", platform::Icon::Finger},   {"Finger2", platform::Icon::Finger2}, {"Connect", platform::Icon::Connect},
      {"Resolve", platform::Icon::Resolve}, {"Receive", platform::Icon::Receive},
  };
  auto found = names.find(name);
  return found == names.end() ? QPixmap() : IconPixmap(found->second);
}

QIcon AppIcon() { return QIcon(IconPixmap(platform::Icon::Finger)); }

}  // namespace uvovez::gui
