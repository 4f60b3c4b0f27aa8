#pragma once

#include <QString>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>

class QLocalServer;
class QLocalSocket;

// One running instance per user: a regular lock file held under an exclusive advisory lock
// (flock) for the whole run. Only a live holder of that lock counts as a running instance: the
// kernel drops the lock of a holder that died, and whatever else sits at the path (a FIFO, a
// folder, a link) is replaced; what a file holds never decides.
class SingleInstance
{
public:
    explicit SingleInstance(const QString &lockPath = defaultLockPath());
    ~SingleInstance();
    SingleInstance(const SingleInstance &) = delete;
    SingleInstance &operator=(const SingleInstance &) = delete;

    // False only when another live process holds the lock. True when this process holds it now,
    // and also when no lock can be had at the path at all (logged): the start goes on then.
    bool tryAcquire();

    // While this process holds the lock, a later start may ask it to hand over, through a local
    // socket beside the lock file: only the same user can reach it. `onRequest` runs on a request.
    void acceptHandover(std::function<void()> onRequest);
    // Another process holds the lock and accepts hand-overs: asks it to hand over, waits for it to
    // end (at most `bound`) and takes the lock. True when this process holds the lock then.
    bool requestHandover(std::chrono::milliseconds bound);

    // In $XDG_RUNTIME_DIR, else in the config folder.
    static QString defaultLockPath();
    // The hand-over socket beside the lock file.
    QString handoverPath() const;

    // Connections to the hand-over socket that may wait for their request at once; a newer one
    // takes the place of the one waiting longest.
    static constexpr int kMaxWaitingConnections = 4;

private:
    enum class Outcome { Held, HeldElsewhere, Unusable };
    // One attempt on what is at the path now; `error` gets the errno of an unusable path.
    Outcome lockRegularFile(int &error);
    // Removes what is at the path when it is not a regular file; false (errno set) when it cannot.
    bool removeIrregularEntry();
    void writeHolderInfo() const;
    void admit(QLocalSocket *socket, const std::function<void()> &onRequest);
    void stopWaiting(QLocalSocket *socket);

    QString m_path;
    int m_fd = -1;
    // The connections waiting for their request, the longest waiting first.
    std::deque<QLocalSocket *> m_waiting;
    // Declared after the lock: it closes after the lock is released, which tells the asker.
    std::unique_ptr<QLocalServer> m_handover;
};
