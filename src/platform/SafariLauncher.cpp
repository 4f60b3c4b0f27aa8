#include "SafariLauncher.h"

#include <QFile>
#include <QProcess>
#include <QStringList>

#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

extern char **environ;

namespace SafariLauncher {

namespace {

    // The program started last, until it has ended and been reaped; 0 when none runs.
    std::mutex runningLock;
    pid_t running = 0;

} // namespace

bool isRunning()
{
    std::lock_guard guard(runningLock);
    return running != 0;
}

Result launchInBackground()
{
    std::lock_guard guard(runningLock);
    if (running != 0)
        return { false, {}, true };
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
    // Reaped when it ends, so no zombie is left; then the next hand-off may start it again.
    std::thread([pid] {
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) { }
        std::lock_guard guard(runningLock);
        if (running == pid)
            running = 0;
    }).detach();
    return { true, {} };
}

} // namespace SafariLauncher
