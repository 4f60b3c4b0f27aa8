#include "SafariLauncher.h"

#include "Logger.h"

#include <QFile>
#include <QProcess>
#include <QStringList>

#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <utility>
#include <vector>

extern char **environ;

namespace SafariLauncher {

namespace {

    // The program started last, until it has ended and been reaped; 0 when none runs.
    std::mutex runningLock;
    pid_t running = 0;
    // Launches asked for whose thread has not started the program yet.
    int queued = 0;
    // A launch was asked for while the program ran: records handed over after its agent looked at
    // the file would otherwise wait for the next hand-off, so it runs once more when it ends.
    bool runAgain = false;

    Result spawnLocked();

    void reapLater(pid_t pid)
    {
        std::thread([pid] {
            while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) { }
            std::lock_guard guard(runningLock);
            if (running != pid)
                return;
            running = 0;
            if (!std::exchange(runAgain, false))
                return;
            // A start that fails leaves the records to the next hand-off, which tries again.
            const Result result = spawnLocked();
            if (!result.launched)
                VLOG(QStringLiteral("iCloudSyncTrigger: 启动 Safari 失败: ") + result.error);
        }).detach();
    }

    Result spawnLocked()
    {
        const QStringList argv = QProcess::splitCommand(qEnvironmentVariable("VERDANE_SAFARI_COMMAND"));
        if (argv.isEmpty())
            return { false, QStringLiteral("VERDANE_SAFARI_COMMAND is not set") };
        std::vector<QByteArray> encoded;
        for (const QString &arg : argv)
            encoded.push_back(QFile::encodeName(arg));
        std::vector<char *> pointers;
        for (QByteArray &arg : encoded)
            pointers.push_back(arg.data());
        pointers.push_back(nullptr);

        // posix_spawn does not copy this process's page tables, which fork would for a large heap.
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        pid_t pid = 0;
        const int error = posix_spawnp(&pid, pointers[0], &actions, nullptr, pointers.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (error != 0)
            return { false, QStringLiteral("cannot start %1").arg(argv.first()) };
        running = pid;
        // Reaped when it ends, so no zombie is left.
        reapLater(pid);
        return { true, {} };
    }

} // namespace

bool isRunning()
{
    std::lock_guard guard(runningLock);
    return running != 0 || queued > 0;
}

void launchInBackground(std::function<void(const Result &)> report)
{
    {
        std::lock_guard guard(runningLock);
        ++queued;
    }
    std::thread([report = std::move(report)] {
        Result result;
        {
            std::lock_guard guard(runningLock);
            --queued;
            if (running != 0) {
                runAgain = true;
                result = { false, {}, true };
            } else {
                result = spawnLocked();
            }
        }
        report(result);
    }).detach();
}

} // namespace SafariLauncher
