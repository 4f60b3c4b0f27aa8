#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

// One version of the account's bookmarks kept by the server.
struct MBHistoryRecord
{
    qint64 timeMs = 0; // milliseconds since 1970, identifies the version
    std::optional<QString> tag; // the label under which the version is kept permanently

    // timeMs in decimal, the version's key in requests.
    QString timeKey() const { return QString::number(timeMs); }
    bool isSaved() const { return tag && !tag->isEmpty(); }
    QDateTime date() const { return QDateTime::fromMSecsSinceEpoch(timeMs, Qt::UTC); }

    bool operator==(const MBHistoryRecord &) const = default;
};
