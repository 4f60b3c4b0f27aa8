/*
 * Prepares the files and settings of a logged-in user, and reads bookmark files and the outbox
 * back so that tests can check them. The readers keep no state and go to the disk on each call, so
 * they can be repeated while an application is syncing. They differ on an unreadable file: the bar
 * readers return an empty list, just as for an empty bar, while pendingTokens and outboxRecords
 * report it apart from "nothing there".
 */
#include "MachineSetup.h"

#include "TreeLiteral.h"
#include "ViewController/ViewController.h"
#include "platform/AppPaths.h"
#include "platform/DomainError.h"
#include "platform/PlistCodec.h"
#include "platform/UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <functional>

namespace MachineSetup {

QString bookmarkFilePath(const QString &home)
{
    return home + QStringLiteral("/Library/Safari/Bookmarks.plist");
}

void writeBookmarkFile(const QString &path, const QString &topLevel)
{
    // QSaveFile does not create missing folders.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        qFatal("MachineSetup: cannot write %s", qPrintable(path));
    file.write(PlistCodec::writeBinary(PlistValue(TreeLiteral::fileRoot(topLevel))));
    // Until the commit the data is in a temporary file, which then takes the place of `path` in
    // one step; a reader sees the old file or the new one, not half of one.
    file.commit();
}

void saveLogin(
    UserDefaults &defaults, const QString &token, const QString &bookmarkFile, bool autoSync, bool keepICloud)
{
    const QString key = ViewController::bookmarkGrantKey(token);
    defaults.setString(QStringLiteral("global_identify"), token);
    defaults.setString(QStringLiteral("saved_username"), QStringLiteral("tester@example.com"));
    defaults.setBool(QStringLiteral("dashboard.autoSync"), autoSync);
    defaults.setBool(QStringLiteral("dashboard.keepICloudBookmarks"), keepICloud);
    // When no grant can be made, both grant entries are left out but the login itself is still
    // saved.
    if (const std::optional<QByteArray> grant = ViewController::makeBookmarkData(QUrl::fromLocalFile(bookmarkFile))) {
        defaults.set(key, PlistValue(*grant));
        defaults.setString(key + QStringLiteral("_filename"), QFileInfo(bookmarkFile).fileName());
    }
    defaults.synchronize();
}

namespace {

    // Each bookmark of the nodes and their folders, in order, as `describe` gives it.
    void collectLeaves(
        const PlistArray &nodes, QStringList &leaves, const std::function<QString(const PlistValue &)> &describe)
    {
        // Goes depth first and flattens folders: a, a folder with b and c, then d gives a, b, c,
        // d. A folder without an address of its own adds only what is in it.
        for (const PlistValue &node : nodes) {
            if (node[QStringLiteral("URLString")].stringRef())
                leaves << describe(node);
            if (const PlistArray *children = node.array(QStringLiteral("Children")))
                collectLeaves(*children, leaves, describe);
        }
    }

    QStringList barLeaves(const QString &path, const std::function<QString(const PlistValue &)> &describe)
    {
        QStringList leaves;
        try {
            const PlistValue root = PlistCodec::readFile(path);
            // The conditional yields a copy of the list, or an empty one when there are no
            // children, and the copy lives as long as the loop.
            for (const PlistValue &top :
                root.array(QStringLiteral("Children")) ? *root.array(QStringLiteral("Children")) : PlistArray()) {
                if (top.string(QStringLiteral("Title")) == QStringLiteral("BookmarksBar")
                    && top.array(QStringLiteral("Children")))
                    collectLeaves(*top.array(QStringLiteral("Children")), leaves, describe);
            }
        } catch (const DomainError &) { }
        return leaves;
    }

} // namespace

QStringList barAddresses(const QString &path)
{
    // The pointer is not null here, because collectLeaves calls `describe` only for nodes that
    // have an address.
    return barLeaves(path, [](const PlistValue &node) { return *node[QStringLiteral("URLString")].stringRef(); });
}

QStringList barBookmarks(const QString &path)
{
    return barLeaves(path, [](const PlistValue &node) {
        // A bookmark without a title gives an empty title, so its entry starts with the space.
        return node[QStringLiteral("URIDictionary")].string(QStringLiteral("title")).value_or(QString())
            + QLatin1Char(' ') + *node[QStringLiteral("URLString")].stringRef();
    });
}

std::optional<QStringList> pendingTokens(const QString &path)
{
    try {
        const PlistValue root = PlistCodec::readFile(path);
        QStringList tokens;
        const PlistArray *changes = root[QStringLiteral("Sync")].array(QStringLiteral("Changes"));
        // A readable file without changes gives an empty list, not nullopt. A record without a
        // token adds an empty string, so the length still equals the number of records.
        for (const PlistValue &record : changes ? *changes : PlistArray())
            tokens << record.string(QStringLiteral("Token")).value_or(QString());
        return tokens;
    } catch (const DomainError &) {
        return std::nullopt;
    }
}

int outboxRecords(const QString &dataFolder)
{
    QStringList files;
    // Records may be in segment files in this folder, in the single file beside it, or in both,
    // and all are added up: segments of 3 and 2 records and a single file with 1 give 6. A missing
    // folder lists no names.
    const QDir segments(dataFolder + QStringLiteral("/sync_outbox"));
    for (const QString &name : segments.entryList({ QStringLiteral("*.plist") }, QDir::Files))
        files << segments.filePath(name);
    if (QFile::exists(dataFolder + QStringLiteral("/sync_outbox.plist")))
        files << dataFolder + QStringLiteral("/sync_outbox.plist");
    int count = 0;
    for (const QString &file : std::as_const(files)) {
        try {
            const PlistValue records = PlistCodec::readFile(file);
            // A file that parses but holds no list counts as unreadable, so a damaged outbox is
            // not taken for an empty one.
            if (!records.array())
                return -1;
            count += int(records.array()->size());
        } catch (const std::exception &) {
            // A segment removed between the listing and the read holds nothing.
            if (QFile::exists(file))
                return -1;
        }
    }
    return count;
}

} // namespace MachineSetup
