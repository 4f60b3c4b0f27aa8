#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QtTest>

#include <unistd.h>

// Whole-file reads and writes for fixtures.
namespace TestFiles {

inline void writeRaw(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(path));
    QCOMPARE(file.write(bytes), bytes.size());
}

// Empty when the file cannot be read.
inline QByteArray readRaw(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Gives the file to the user "nobody", another user than the test's; false where that is not
// allowed (only the superuser may).
inline bool giveToOtherUser(const QString &path)
{
    return ::chown(QFile::encodeName(path).constData(), 65534, 65534) == 0;
}

} // namespace TestFiles
