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

// Runs python3 with `script` and `arguments` followed by the name of a file for it to write, and
// gives what it wrote; empty when it cannot.
inline QByteArray pythonWrites(const QString &script, QStringList arguments = {})
{
    QTemporaryDir dir;
    const QString out = dir.filePath(QStringLiteral("out.plist"));
    QProcess process;
    process.start(python(), QStringList { QStringLiteral("-c"), script } + arguments + QStringList { out });
    if (!process.waitForFinished(60000) || process.exitCode() != 0) {
        qWarning() << process.readAllStandardError();
        return {};
    }
    QFile result(out);
    return result.open(QIODevice::ReadOnly) ? result.readAll() : QByteArray();
}

// Python's plistlib reads `list` and writes it again, keeping key order; empty when it cannot.
inline QByteArray plistlib(const QByteArray &list)
{
    QTemporaryDir dir;
    const QString in = dir.filePath(QStringLiteral("in.plist"));
    QFile file(in);
    if (!file.open(QIODevice::WriteOnly) || file.write(list) != list.size())
        return {};
    file.close();
    return pythonWrites(QStringLiteral("import plistlib, sys\n"
                                       "value = plistlib.load(open(sys.argv[1], 'rb'))\n"
                                       "plistlib.dump(value, open(sys.argv[2], 'wb'), fmt=plistlib.FMT_BINARY, "
                                       "sort_keys=False)\n"),
        { in });
}

// Python's plistlib writes in binary the value `statements` leave in `value`, keeping key order: an
// object the value holds twice is written once. Empty when it cannot.
inline QByteArray plistlibWrites(const QString &statements)
{
    return pythonWrites(QStringLiteral("import plistlib, sys\n") + statements
        + QStringLiteral("\nplistlib.dump(value, open(sys.argv[1], 'wb'), fmt=plistlib.FMT_BINARY, "
                         "sort_keys=False)\n"));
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
