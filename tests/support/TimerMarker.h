#pragma once

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTimer>

#include <chrono>

// A marker for "nothing more came": a precise single-shot timer a little longer than `interval`,
// started now, fires after every timer of at most that interval that this thread started before
// it, however busy the machine is (timers fire in the order of their deadlines; the margin covers
// the 5 % a coarse timer may be late). Returns once it fired and what those timers queued for the
// main thread has been delivered.
namespace TimerMarker {

inline bool waitPast(std::chrono::milliseconds interval)
{
    QTimer marker;
    marker.setSingleShot(true);
    marker.setTimerType(Qt::PreciseTimer);
    QSignalSpy fired(&marker, &QTimer::timeout);
    marker.start(interval + interval / 10 + std::chrono::milliseconds(1));
    if (!fired.wait(int(interval.count()) + 30000))
        return false;
    QCoreApplication::sendPostedEvents();
    return true;
}

} // namespace TimerMarker
