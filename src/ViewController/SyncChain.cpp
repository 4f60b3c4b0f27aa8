#include "ViewController.h"

#include "Logger.h"
#include "Timing.h"
#include "platform/Heap.h"

#include <QThread>

void ViewController::enqueueSync(SyncOperation operation)
{
    if (QThread::currentThread() != thread()) {
        QPointer<ViewController> weak(this);
        QMetaObject::invokeMethod(
            this,
            [weak, operation = std::move(operation)]() mutable {
                if (weak)
                    weak->enqueueSync(std::move(operation));
            },
            Qt::QueuedConnection);
        return;
    }
    syncChain.pending.push_back({ std::move(operation), QDateTime::currentDateTime() });
    if (syncChain.running)
        return;
    syncChain.running = true;
    // The first operation starts on a later turn of the event loop: appending never runs it.
    QMetaObject::invokeMethod(
        this, [this] { runSyncChain(); }, Qt::QueuedConnection);
}

// Runs the queued operations one after another; an operation appended while one runs waits for
// it, completion steps included. The main thread stays free whenever an operation is suspended.
QCoro::Task<void> ViewController::runSyncChain()
{
    QPointer<ViewController> weak(this);
    while (weak && !weak->syncChain.pending.empty()) {
        PendingSync next = std::move(weak->syncChain.pending.front());
        weak->syncChain.pending.pop_front();
        const qint64 waitedMs = next.enqueuedAt.msecsTo(QDateTime::currentDateTime());
        if (waitedMs > Timing::kSyncChainSlowWait.count())
            VLOG(QStringLiteral("[enqueueSync] 串行链等待耗时: %1ms").arg(waitedMs));
        try {
            co_await next.operation();
        } catch (...) {
            // Operations handle their own failures; one that throws must not stall the chain.
        }
    }
    if (weak) {
        weak->syncChain.running = false;
        // What the operations freed goes back to the system, once what they left to be deleted
        // later (replies among it) is gone as well.
        QMetaObject::invokeMethod(
            weak, [] { Heap::releaseInBackground(); }, Qt::QueuedConnection);
    }
}
