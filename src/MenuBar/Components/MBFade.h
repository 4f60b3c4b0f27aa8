#pragma once

#include <QtGlobal>

#include <functional>

class QWidget;

// Fades a widget through its one graphics effect. The animation belongs to the widget: when the
// widget goes first, the completion never runs.
namespace MBFade {

inline constexpr int inMs = 150;

// Animates the widget's opacity from `from` to `to` over `ms` with the default timing curve, then
// drops the effect and calls `done` (if any).
void run(QWidget *widget, qreal from, qreal to, int ms, std::function<void()> done = {});
// The widget's opacity now (1 when it is not fading).
qreal opacity(const QWidget *widget);

} // namespace MBFade
