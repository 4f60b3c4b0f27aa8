#pragma once

#include <QString>

// What the run log gained since the capture was made (or last reset).
class LogCapture
{
public:
    LogCapture() { reset(); }
    void reset();
    // Waits for pending entries, then returns the new lines.
    QString text() const;
    bool contains(const QString &fragment) const { return text().contains(fragment); }
    // Waits for pending entries, then returns the whole run log.
    static QString wholeLog();

private:
    qint64 m_start = 0;
};
