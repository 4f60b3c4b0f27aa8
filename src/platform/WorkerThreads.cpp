/*
 * Gives pooled work until a deadline to finish, then returns normally or ends the process on the
 * spot.
 */
#include "platform/WorkerThreads.h"

#include "Logger.h"

#include <QThreadPool>

#include <algorithm>
#include <cstdlib>

namespace WorkerThreads {

void endBy(std::chrono::steady_clock::time_point deadline, int status)
{
    // A deadline already past gives 0, a mere check: waitForDone takes a negative timeout as no
    // limit.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (QThreadPool::globalInstance()->waitForDone(int(std::max<qint64>(0, left.count()))))
        return;
    VLOG(QStringLiteral("⏹️ 后台任务未在退出时限内结束，立即退出，未完成的工作下次启动时继续"));
    // _Exit runs no destructors or exit handlers, so buffered log lines must go out first.
    Logger::flush();
    std::_Exit(status);
}

} // namespace WorkerThreads
