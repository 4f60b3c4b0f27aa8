#include "LogCapture.h"

#include "Logger.h"

#include <QFile>

namespace {
QByteArray runLog()
{
    while (!Logger::flush()) { } // a busy machine may keep the logger's thread waiting for a while
    const auto path = Logger::logFileURL();
    QFile file(path.value_or(QString()));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
} // namespace

void LogCapture::reset()
{
    m_start = runLog().size();
}

QString LogCapture::text() const
{
    return QString::fromUtf8(runLog().mid(m_start));
}

QString LogCapture::wholeLog()
{
    return QString::fromUtf8(runLog());
}
