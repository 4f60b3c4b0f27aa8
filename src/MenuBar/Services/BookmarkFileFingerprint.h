#pragma once

#include <QString>
#include <QUrl>

#include <optional>

// What identifies one version of the bookmark file without reading it.
struct BookmarkFileFingerprint
{
    QString path;
    qint64 size = 0;
    double modified = 0; // seconds since 1970, compared exactly
    quint64 inode = 0;

    // None when the file's attributes cannot be read.
    static std::optional<BookmarkFileFingerprint> of(const QUrl &url);

    bool operator==(const BookmarkFileFingerprint &) const = default;
};
