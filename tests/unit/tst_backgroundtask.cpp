#include "BackgroundTask.h"
#include "TaskWait.h"
#include "TestEnvironment.h"

#include <memory>

namespace {

// Whether the result was gone as soon as the awaiting coroutine let it go.
QCoro::Task<bool> dropsItsResult()
{
    std::shared_ptr<int> result = co_await runInBackground([] { return std::make_shared<int>(7); });
    const std::weak_ptr<int> watched = result;
    result.reset();
    co_return watched.expired();
}

} // namespace

// Work on a worker thread hands its result to the awaiting coroutine and keeps nothing of it.
class tst_BackgroundTask : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // A million change tokens let go after a download must be freed then, on the caller's thread,
    // not whenever the worker or the future's watcher happens to drop a copy: the heap handed back
    // in between would stay pinned by them.
    void result_isTheCallersAlone() { QVERIFY(TaskWait::blockingWait(dropsItsResult())); }
};

VERDANE_TEST_MAIN(tst_BackgroundTask)
#include "tst_backgroundtask.moc"
