#pragma once

#include "DomainError.h"

#include <QByteArray>
#include <QString>

// A file opened for reading only when its path names a regular file, itself or through a link that
// stands for it (FollowedLink): any other symbolic link there is not followed (ELOOP), and a FIFO,
// device or folder is refused (EINVAL) without waiting on it.
class RegularFile
{
public:
    // Throws DomainError with the errno.
    explicit RegularFile(const QString &path);
    ~RegularFile();
    RegularFile(const RegularFile &) = delete;
    RegularFile &operator=(const RegularFile &) = delete;

    qint64 size() const { return m_size; }
    // The bytes from `offset` to the end as it was when opened. Throws DomainError with the errno.
    QByteArray readFrom(qint64 offset) const;
    // The whole file, refused (EFBIG) when it holds more than `maxBytes`.
    static QByteArray readAll(const QString &path, qint64 maxBytes);

private:
    QString m_path;
    int m_fd = -1;
    qint64 m_size = 0;
};
