/*
 * Plain data of a share, compared field by field; the expiry is kept as a number and turned into a
 * UTC time on request.
 */
#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

// One shared link of the account.
struct MBShareRecord
{
    QString shareId;
    QString title;
    qint64 createdAtMs = 0;
    qint64 expireAtMs = 0; // 0 or negative: no expiry
    qint64 viewCount = 0;
    qint64 bookmarkCount = 0;
    bool passwordEnabled = false;

    std::optional<QDateTime> expireDate() const
    {
        if (expireAtMs <= 0)
            return std::nullopt;
        return QDateTime::fromMSecsSinceEpoch(expireAtMs, Qt::UTC);
    }

    bool operator==(const MBShareRecord &) const = default;
};
