/*
 * Publishes the progress of a manually started sync as notifications that carry the current value.
 * A run begins at 0.02, moves through the fractions it is given and ends at 1.0 or 0.0, and a
 * delayed clear then replaces the end value with none. Begin, step and finish queue their work on
 * the controller's event loop, where they share manualProgressKind: while it is empty, steps and
 * finishes post nothing. A watchdog ends a run that nobody finishes.
 */
#include "ViewController.h"

#include "Logger.h"
#include "Timing.h"
#include "platform/NotificationCenter.h"

#include <QTimer>

namespace {

const QString kProgressDidChange = QStringLiteral("com.tarvo.Verdane.syncProgressDidChange");

// The owner is both the timer's parent and the context of its connection, so the work cannot run
// once the owner is destroyed.
QTimer *startOneShot(QObject *owner, Timing::Ms interval, std::function<void()> work)
{
    auto *timer = new QTimer(owner);
    timer->setSingleShot(true);
    QObject::connect(timer, &QTimer::timeout, owner, std::move(work));
    timer->start(Timing::scaled(interval));
    return timer;
}

} // namespace

void ViewController::beginManualProgress(MBSyncProgress::Kind kind)
{
    QPointer<ViewController> weak(this);
    QMetaObject::invokeMethod(
        this,
        [weak, kind] {
            if (!weak)
                return;
            // A new run cancels what the last one left pending. Otherwise the old clear could
            // blank the new progress, or the old watchdog could end the new run as failed.
            invalidateTimer(weak->manualProgressFinishWork);
            invalidateTimer(weak->manualProgressWatchdogWork);
            weak->manualProgressKind = kind;
            weak->postManualProgress(MBSyncProgress::progress(kind, 0.02));
            weak->manualProgressWatchdogWork = startOneShot(weak, Timing::kManualProgressWatchdog, [weak] {
                if (!weak || !weak->manualProgressKind)
                    return;
                VLOG(QStringLiteral("⚠️ 手动同步进度 30s 未收尾，强制复位按钮（某条出口漏了 "
                                    "finishManualProgress）"));
                weak->finishManualProgress(true);
            });
        },
        Qt::QueuedConnection);
}

void ViewController::stepManualProgress(double fraction)
{
    QPointer<ViewController> weak(this);
    QMetaObject::invokeMethod(
        this,
        [weak, fraction] {
            if (weak && weak->manualProgressKind)
                weak->postManualProgress(MBSyncProgress::progress(*weak->manualProgressKind, fraction));
        },
        Qt::QueuedConnection);
}

void ViewController::finishManualProgress(bool failed)
{
    QPointer<ViewController> weak(this);
    QMetaObject::invokeMethod(
        this,
        [weak, failed] {
            if (!weak)
                return;
            invalidateTimer(weak->manualProgressWatchdogWork);
            // A finish without a run leaves a pending clear in place, so every end value still
            // gives way to none.
            if (!weak->manualProgressKind)
                return;
            invalidateTimer(weak->manualProgressFinishWork);
            // The kind is copied before the reset empties it. A step queued behind this finish
            // then finds no kind and cannot overwrite the end value.
            const MBSyncProgress::Kind kind = *weak->manualProgressKind;
            weak->manualProgressKind.reset();
            weak->postManualProgress(MBSyncProgress::progress(kind, failed ? 0.0 : 1.0));
            weak->scheduleProgressClear(failed);
        },
        Qt::QueuedConnection);
}

void ViewController::scheduleProgressClear(bool failed)
{
    QPointer<ViewController> weak(this);
    manualProgressFinishWork = startOneShot(
        this, failed ? Timing::kManualProgressClearAfterFailure : Timing::kManualProgressClearAfterSuccess, [weak] {
            if (weak)
                weak->postManualProgress(MBSyncProgress::none());
        });
}

void ViewController::postManualProgress(const MBSyncProgress &progress)
{
    NotificationCenter::defaultCenter().post(
        kProgressDidChange, { { QStringLiteral("progress"), QVariant::fromValue(progress) } });
}
