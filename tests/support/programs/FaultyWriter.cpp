// Writes a file through the application's own writers under an injected fault, so a test can look
// at what is on disk afterwards:
// FaultyWriter [--size-limit BYTES] [--kill-mid-write] <bookmarks|settings> <file> <new-content.plist>
// "bookmarks" writes the tree of <new-content.plist> as the bookmark file; "settings" stores the
// bytes of <new-content.plist> under the key "blob" of the settings file <file>. Exits 0 after a
// write reported as done, with the errno of a reported failure, and dies by SIGKILL mid-write when
// asked to.

#include "iCloudSyncTrigger.h"
#include "platform/AtomicFile.h"
#include "platform/DomainError.h"
#include "platform/PlistCodec.h"
#include "platform/UserDefaults.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>

#include <csignal>
#include <cstdio>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// Writes the first half of what it is given, then dies.
ssize_t writeHalfAndDie(int fd, const void *data, size_t length)
{
    const ssize_t written = ::write(fd, data, length / 2);
    ::fsync(fd);
    std::raise(SIGKILL);
    return written;
}

class BookmarkWriter : public iCloudSyncTrigger
{
public:
    bool killMidWrite = false;

    void launchSafariInBackground() override { }

protected:
    int writeContents(int fd, QByteArrayView piece) override
    {
        if (killMidWrite)
            writeHalfAndDie(fd, piece.data(), size_t(piece.size()));
        return iCloudSyncTrigger::writeContents(fd, piece);
    }
};

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOption({ QStringLiteral("size-limit"), QStringLiteral("Largest file this process may write."),
        QStringLiteral("bytes") });
    parser.addOption({ QStringLiteral("kill-mid-write"), QStringLiteral("Die halfway through the new content.") });
    parser.addPositionalArgument(QStringLiteral("target"), QStringLiteral("bookmarks or settings"));
    parser.addPositionalArgument(QStringLiteral("file"), QStringLiteral("The file to write."));
    parser.addPositionalArgument(QStringLiteral("content"), QStringLiteral("The new content."));
    parser.process(app);
    const QStringList args = parser.positionalArguments();
    if (args.size() != 3)
        parser.showHelp(2);

    if (parser.isSet(QStringLiteral("size-limit"))) {
        std::signal(SIGXFSZ, SIG_IGN); // a write past the limit then fails with EFBIG
        const rlim_t limit = parser.value(QStringLiteral("size-limit")).toULongLong();
        const rlimit bounds { limit, limit };
        ::setrlimit(RLIMIT_FSIZE, &bounds);
    }
    const bool kill = parser.isSet(QStringLiteral("kill-mid-write"));
    try {
        if (args[0] == QLatin1String("bookmarks")) {
            BookmarkWriter writer;
            writer.killMidWrite = kill;
            writer.savePlistFileWithSync(PlistCodec::readFile(args[2]), QUrl::fromLocalFile(args[1]), false);
            return 0;
        }
        QFile content(args[2]);
        if (!content.open(QIODevice::ReadOnly))
            return 2;
        if (kill)
            AtomicFile::setWriteFunction(writeHalfAndDie);
        UserDefaults settings(args[1]);
        settings.set(QStringLiteral("blob"), PlistValue(content.readAll()));
        return settings.synchronize() ? 0 : 1;
    } catch (const DomainError &error) {
        std::fprintf(stderr, "%s\n", error.what());
        return error.sysErrno() ? error.sysErrno() : 1;
    }
}
