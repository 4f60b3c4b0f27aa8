#pragma once

#include <QByteArray>
#include <QDebug>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <plist/plist.h>

#include <cstdlib>

// A property list written again in binary by other programs that write the format, for fixtures of
// files this application did not write.
namespace OtherWriters {

// python3, where it is installed; empty otherwise.
inline QString python()
{
    return QStandardPaths::findExecutable(QStringLiteral("python3"), { QStringLiteral("/usr/bin") });
}

// Python's plistlib reads `list` and writes it again, keeping key order; empty when it cannot.
inline QByteArray plistlib(const QByteArray &list)
{
    QTemporaryDir dir;
    const QString in = dir.filePath(QStringLiteral("in.plist"));
    const QString out = dir.filePath(QStringLiteral("out.plist"));
    QFile file(in);
    if (!file.open(QIODevice::WriteOnly) || file.write(list) != list.size())
        return {};
    file.close();
    QProcess process;
    process.start(python(),
        { QStringLiteral("-c"),
            QStringLiteral("import plistlib, sys\n"
                           "value = plistlib.load(open(sys.argv[1], 'rb'))\n"
                           "plistlib.dump(value, open(sys.argv[2], 'wb'), fmt=plistlib.FMT_BINARY, "
                           "sort_keys=False)\n"),
            in, out });
    if (!process.waitForFinished(60000) || process.exitCode() != 0) {
        qWarning() << process.readAllStandardError();
        return {};
    }
    QFile result(out);
    return result.open(QIODevice::ReadOnly) ? result.readAll() : QByteArray();
}

// libplist reads `list` and writes it again through its C interface; empty when it cannot.
inline QByteArray libplist(const QByteArray &list)
{
    plist_t root = nullptr;
    plist_from_memory(list.constData(), uint32_t(list.size()), &root);
    if (!root)
        return {};
    char *bytes = nullptr;
    uint32_t length = 0;
    plist_to_bin(root, &bytes, &length);
    plist_free(root);
    const QByteArray written(bytes, qsizetype(bytes ? length : 0));
    std::free(bytes);
    return written;
}

} // namespace OtherWriters
