#pragma once

#include <QByteArray>
#include <QRect>

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>
#include <optional>

// What the X11 code needs of the connection Qt's xcb platform holds.
namespace Xcb {

template <typename T> using Reply = std::unique_ptr<T, decltype(&std::free)>;

// Qt's connection on the xcb platform, else null.
xcb_connection_t *connection();
// The screen of DISPLAY (":0.1" is screen 1) and its number; null when the server has no such
// screen.
xcb_screen_t *screen(xcb_connection_t *connection);
int screenNumber();
// 0 when the server does not answer.
quint32 atom(xcb_connection_t *connection, const QByteArray &name);
// The top-level window under the pointer, in X pixels from the pointer; none where the pointer
// is over the root window alone or the server does not answer.
std::optional<QRect> topLevelUnderPointer(xcb_connection_t *connection, xcb_window_t root);

} // namespace Xcb
