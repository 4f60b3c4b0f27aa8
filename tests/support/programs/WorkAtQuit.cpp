// Starts work on a worker thread, then ends as the application does at quit, within a bound of
// 100 ms: WorkAtQuit stuck|done. Stuck work never ends; done work ends at once.

#include "platform/WorkerThreads.h"

#include <QCoreApplication>
#include <QThreadPool>

#include <atomic>
#include <thread>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const bool stuck = QCoreApplication::arguments().value(1) == QLatin1String("stuck");
    static std::atomic<bool> released { false };
    QThreadPool::globalInstance()->start([stuck] {
        while (stuck && !released)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    });
    WorkerThreads::endBy(std::chrono::steady_clock::now() + std::chrono::milliseconds(100), 7);
    return 0;
}
