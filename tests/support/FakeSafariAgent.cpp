/*
 * Edits a bookmark plist as the browser's agent would: with the file held through LockedFile it
 * parses the tree, drops change records, optionally hands out sync identities and writes the tree
 * back in binary. consume() does this in the calling process; command() builds the command line
 * that leaves it to a separate program after a delay.
 */
#include "FakeSafariAgent.h"

#include "platform/LockedFile.h"
#include "platform/PlistCodec.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QRandomGenerator>
#include <QStringList>
#include <QUuid>

namespace {

QByteArray randomSyncData()
{
    QByteArray data(40, Qt::Uninitialized);
    // The 40 bytes are filled as ten 32-bit words, so the size has to stay a multiple of four; a
    // remainder would be left uninitialized.
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(data.data()), data.size() / 4);
    return data;
}

void assignServerIDs(PlistArray &children)
{
    for (PlistValue &node : children) {
        PlistDict *dict = node.dict();
        if (!dict)
            continue;
        PlistValue *sync = dict->find(QStringLiteral("Sync"));
        if (!sync || !sync->isDict()) {
            dict->insert(QStringLiteral("Sync"), PlistDict());
            // Looked up again because the pointer from before the insert is null or refers to a
            // value that was not a dictionary.
            sync = dict->find(QStringLiteral("Sync"));
        }
        // A node that has a "ServerID" string keeps its identity, so repeated runs do not change
        // it.
        if (!sync->string(QStringLiteral("ServerID"))) {
            sync->dict()->insert(
                QStringLiteral("ServerID"), QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
            sync->dict()->insert(QStringLiteral("Data"), randomSyncData());
        }
        // Children are visited even when the node already had an identity, since new nodes may sit
        // inside a synced folder.
        if (PlistValue *nested = dict->find(QStringLiteral("Children")); nested && nested->array())
            assignServerIDs(*nested->array());
    }
}

void removeRecords(PlistDict &root, int count)
{
    PlistValue *sync = root.find(QStringLiteral("Sync"));
    PlistValue *changes = sync && sync->dict() ? sync->dict()->find(QStringLiteral("Changes")) : nullptr;
    if (!changes || !changes->array())
        return;
    PlistArray &records = *changes->array();
    // The bound keeps the iterator inside the list. With five records, a count of 2 leaves the
    // last three, while 7 or -1 empties the list.
    const auto end = count < 0 || std::size_t(count) >= records.size() ? records.end() : records.begin() + count;
    records.erase(records.begin(), end);
}

// Writes the new file beside the old place and renames it there, as the browser does.
bool rebuild(const QString &plistPath, const QString &sourcePath)
{
    QFile source(sourcePath);
    // QSaveFile writes to a temporary file until commit() renames it, so a failed read or write
    // leaves nothing half-written at the bookmark path.
    QSaveFile target(plistPath);
    if (!source.open(QIODevice::ReadOnly) || !target.open(QIODevice::WriteOnly)) {
        qWarning() << "FakeSafariAgent: cannot rebuild" << plistPath << "from" << sourcePath;
        return false;
    }
    const QByteArray bytes = source.readAll();
    return target.write(bytes) == bytes.size() && target.commit();
}

} // namespace

namespace FakeSafariAgent {

bool consume(const QString &plistPath, const Options &options)
{
    // An existing bookmark file is not replaced; the rebuild source matters only while the path is
    // empty.
    if (!options.rebuildFrom.isEmpty() && !QFileInfo::exists(plistPath) && !rebuild(plistPath, options.rebuildFrom))
        return false;
    try {
        LockedFile file(plistPath);
        PlistValue root = PlistCodec::read(file.readAll());
        if (!root.isDict())
            return false;
        removeRecords(*root.dict(), options.consume);
        if (PlistValue *children = root.dict()->find(QStringLiteral("Children"));
            options.assignServerIDs && children && children->array())
            assignServerIDs(*children->array());
        return LockedFile::replaceContents(file.fd(), PlistCodec::writeBinary(root)) == 0;
    } catch (const std::exception &error) {
        qWarning() << "FakeSafariAgent:" << error.what();
        return false;
    }
}

QString programPath()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/FakeSafariAgent");
}

QString command(const QString &plistPath, int delayMs, const Options &options)
{
    QStringList argv { programPath(), QStringLiteral("--delay-ms"), QString::number(delayMs),
        QStringLiteral("--consume"), QString::number(options.consume) };
    if (options.assignServerIDs)
        argv << QStringLiteral("--assign-server-ids");
    if (!options.rebuildFrom.isEmpty())
        argv << QStringLiteral("--rebuild-from") << options.rebuildFrom;
    argv << plistPath;
    // Quotes keep a path with spaces together as one argument.
    for (QString &arg : argv)
        arg = QLatin1Char('"') + arg + QLatin1Char('"');
    return argv.join(QLatin1Char(' '));
}

} // namespace FakeSafariAgent
