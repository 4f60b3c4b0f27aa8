#pragma once

#include <QString>
#include <QStringList>

// Faults for the file writers: a disk that fills up, and a child process that writes under a
// file-size limit or dies halfway.
namespace FaultInjection {

// A folder with room for about `capacity` bytes: a small tmpfs mounted on it when this process may
// mount one, else every atomic write fails with ENOSPC once `capacity` bytes went to disk.
class SmallDisk
{
public:
    SmallDisk(const QString &folder, qint64 capacity);
    ~SmallDisk();
    SmallDisk(const SmallDisk &) = delete;
    SmallDisk &operator=(const SmallDisk &) = delete;

    // Whether a real small file system is there; otherwise only atomic writes see the limit.
    bool isMounted() const { return m_mounted; }

private:
    QString m_folder;
    bool m_mounted = false;
};

// While it lives, every atomic write of this process fails with ENOSPC, as on a full disk: the
// files it would replace keep what they hold.
class FullDisk
{
public:
    FullDisk();
    ~FullDisk();
    FullDisk(const FullDisk &) = delete;
    FullDisk &operator=(const FullDisk &) = delete;
};

// While it lives, no file of this process grows past `bytes`: a write beyond fails (EFBIG) or is
// cut short, as on a full disk, whoever makes it (a library included). Other threads' files too.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(qint64 bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

private:
    unsigned long long m_previousLimit = 0;
    void (*m_previousHandler)(int) = nullptr;
};

struct ChildOutcome
{
    bool killed = false; // by SIGKILL
    int exitCode = -1;
};

// Runs tests/support/programs/FaultyWriter with `arguments` and waits for it.
ChildOutcome runFaultyWriter(const QStringList &arguments);

} // namespace FaultInjection
