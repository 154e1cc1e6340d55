// What a window manager made of a window, read from the X server, and what a pager or a
// key binding asks of it: for the tests that run under openbox on Xvfb.
#pragma once

#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QWidget>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace uvovez::gui::testing_support {

inline xcb_connection_t* XConnection() {
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  return x11 != nullptr ? x11->connection() : nullptr;
}

inline xcb_atom_t XAtom(const char* name) {
  xcb_connection_t* x = XConnection();
  xcb_intern_atom_reply_t* reply =
      xcb_intern_atom_reply(x, xcb_intern_atom(x, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
  const xcb_atom_t atom = reply != nullptr ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
  std::free(reply);
  return atom;
}

// The names in the window's _NET_WM_ALLOWED_ACTIONS, which the window manager keeps.
inline std::vector<std::string> AllowedActions(QWidget* window) {
  xcb_connection_t* x = XConnection();
  std::vector<std::string> names;
  xcb_get_property_reply_t* reply = xcb_get_property_reply(
      x, xcb_get_property(x, 0, static_cast<xcb_window_t>(window->winId()), XAtom("_NET_WM_ALLOWED_ACTIONS"), XCB_ATOM_ATOM, 0, 64),
      nullptr);
  if (reply == nullptr) return names;
  const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply));
  for (int i = 0; i < xcb_get_property_value_length(reply) / 4; ++i) {
    xcb_get_atom_name_reply_t* name = xcb_get_atom_name_reply(x, xcb_get_atom_name(x, atoms[i]), nullptr);
    if (name == nullptr) continue;
    names.emplace_back(xcb_get_atom_name_name(name), static_cast<std::size_t>(xcb_get_atom_name_name_length(name)));
    std::free(name);
  }
  std::free(reply);
  return names;
}

// The size the X server gives the window itself, whatever Qt has heard of it yet.
inline QSize XWindowSize(QWidget* window) {
  xcb_connection_t* x = XConnection();
  xcb_get_geometry_reply_t* reply = xcb_get_geometry_reply(x, xcb_get_geometry(x, static_cast<xcb_window_t>(window->winId())), nullptr);
  const QSize size = reply != nullptr ? QSize(reply->width, reply->height) : QSize();
  std::free(reply);
  return size;
}

// Asks the window manager to add a _NET_WM_STATE to the window, as a pager does.
inline void AskWindowManagerFor(QWidget* window, const char* state) {
  xcb_connection_t* x = XConnection();
  xcb_client_message_event_t message{};
  message.response_type = XCB_CLIENT_MESSAGE;
  message.format = 32;
  message.window = static_cast<xcb_window_t>(window->winId());
  message.type = XAtom("_NET_WM_STATE");
  message.data.data32[0] = 1;  // add
  message.data.data32[1] = XAtom(state);
  message.data.data32[3] = 2;  // from a pager, which a window manager obeys
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(x)).data->root;
  xcb_send_event(x, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&message));
  xcb_flush(x);
}

}  // namespace uvovez::gui::testing_support
