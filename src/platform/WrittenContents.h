#pragma once

#include <QByteArrayView>

#include <vector>

// What went into a new file, to check it against what the file holds once written: new bytes by
// their running checksum (CRC-32), bytes copied from another open file against that file's own.
class WrittenContents
{
public:
    void wrote(QByteArrayView piece);
    // `length` bytes of the open file `from`, from `at` on.
    void copied(int from, qint64 at, qint64 length);
    qint64 size() const { return m_size; }
    // Whether the open file `fd` holds exactly these contents, read back through small buffers;
    // false also when it or a file copied from cannot be read.
    bool matchedBy(int fd) const;

private:
    // A run of new bytes (`from` is -1) or of bytes copied from `from` at `at`.
    struct Run
    {
        int from = -1;
        qint64 at = 0;
        qint64 length = 0;
        quint32 crc = 0;
    };

    static quint32 checksum(quint32 crc, QByteArrayView piece);

    std::vector<Run> m_runs;
    qint64 m_size = 0;
};
