// The application's start as main() makes it, with every interval shortened:
// SyncPeer <timing scale> [<bookmark file> <replacements>]
// SIGTERM quits in order, as the application's quit does.
// HOME, XDG folders and VERDANE_* variables come from the environment. With a bookmark file the
// process dies by SIGKILL at the first file it syncs to disk after that file was replaced the
// given number of times: right after a write of it landed, before what the write's writer does
// next is on disk.

#include "Timing.h"
#include "ViewController/ViewController.h"
#include "platform/AtomicFile.h"
#include "platform/QuitSignals.h"

#include <QApplication>

#include <csignal>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::mutex dieLock;
QByteArray dieAfterReplacing;
int replacementsLeft = 0;
ino_t lastInode = 0;

ino_t inodeOf(const QByteArray &path)
{
    struct stat info
    {
    };
    return ::stat(path.constData(), &info) == 0 ? info.st_ino : 0;
}

int syncOrDie(int fd)
{
    {
        std::lock_guard lock(dieLock);
        const ino_t inode = inodeOf(dieAfterReplacing);
        if (inode != lastInode) {
            lastInode = inode;
            if (--replacementsLeft == 0)
                std::raise(SIGKILL);
        }
    }
    return ::fsync(fd);
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Verdane"));
    QApplication::setOrganizationDomain(QStringLiteral("quelna.com"));
    QApplication::setQuitOnLastWindowClosed(false);
    if (argc > 1)
        Timing::setScale(QString::fromLocal8Bit(argv[1]).toDouble());
    if (argc > 3) {
        dieAfterReplacing = QByteArray(argv[2]);
        replacementsLeft = QByteArray(argv[3]).toInt();
        lastInode = inodeOf(dieAfterReplacing);
        AtomicFile::setSyncFunction(syncOrDie);
    }

    // SIGTERM quits as the application does: an edit waiting for its upload is sent first.
    QuitSignals quitSignals;
    ViewController controller;
    controller.viewDidLoad();
    controller.viewDidAppear();
    return app.exec();
}
