// Starts work on a worker thread, then ends as the application does at quit, within a bound of
// 100 ms: WorkAtQuit stuck|done. Stuck work never ends; done work ends at once.

#include "platform/WorkerThreads.h"

#include <QCoreApplication>
#include <QSemaphore>
#include <QThreadPool>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const bool stuck = QCoreApplication::arguments().value(1) == QLatin1String("stuck");
    // Never released: stuck work waits on it for good.
    static QSemaphore never;
    QThreadPool::globalInstance()->start([stuck] {
        if (stuck)
            never.acquire();
    });
    WorkerThreads::endBy(std::chrono::steady_clock::now() + std::chrono::milliseconds(100), 7);
    return 0;
}
