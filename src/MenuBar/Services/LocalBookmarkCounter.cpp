/*
 * Counts the bar's bookmarks on a low-priority thread and hands each result to the main thread.
 * The public methods queue calls to the worker, which run there in the order posted, so its cache
 * needs no lock. A refresh republishes the cached number, counts at once or arms a timer; the
 * count itself has a second chance to reuse the number before it parses. The worker must outlive
 * its thread's event loop, which fixes the order of the destructor.
 */
#include "LocalBookmarkCounter.h"

#include "BarLeafWalker.h"
#include "Logger.h"
#include "MenuBar/State/AppNotifications.h"
#include "SameBookmarks.h"
#include "Timing.h"
#include "VerdanePayload.h"
#include "ViewController/ViewController.h"
#include "platform/LockedFile.h"
#include "platform/NotificationCenter.h"
#include "platform/PlistCodec.h"

#include <QCoreApplication>
#include <QTimer>

const QString LocalBookmarkCounter::countKey = QStringLiteral("count");

// Lives on the counter's thread; everything it holds is touched only there.
class LocalBookmarkCounter::Worker : public QObject
{
public:
    explicit Worker(CountParser parser)
        : m_parser(std::move(parser))
    { }

    void refresh(const std::optional<QUrl> &url, bool force, std::chrono::milliseconds debounce)
    {
        if (!url) {
            VLOG(QStringLiteral("[LocalBookmark] 跳过统计：尚无有效书签授权"));
            return;
        }
        const std::optional<BookmarkFileFingerprint> fingerprint = BookmarkFileFingerprint::of(*url);
        // A reset fingerprint never equals a present one, which is how invalidate gets past this
        // check. Passing it, by that or by force, leads to count, which may still republish the
        // kept number after comparing versions.
        if (!force && fingerprint && fingerprint == m_cachedFingerprint && m_cachedCount) {
            VLOG(QStringLiteral("[LocalBookmark] 文件未变化，复用缓存：%1").arg(*m_cachedCount));
            publish(*m_cachedCount);
            return;
        }
        // Each request that gets this far outdates the timers armed before it. With requests 4 and
        // 5 inside one delay, both timers fire but 4 no longer matches and only 5 counts. The
        // early returns above leave a pending timer valid.
        const quint64 generation = ++m_scheduleGeneration;
        if (debounce.count() <= 0) {
            count(*url);
            return;
        }
        // With the worker as context the timer fires on its thread and dies with it. The URL is
        // copied because the reference ends before the timer fires.
        QTimer::singleShot(Timing::scaled(debounce), this, [this, url = *url, generation] {
            if (generation == m_scheduleGeneration)
                count(url);
        });
    }

    void invalidate() { m_cachedFingerprint.reset(); }

    std::function<void()> accessDeniedHandler = &ViewController::promptForFullDiskAccessIfNeeded;

private:
    void count(const QUrl &url)
    {
        // Both are taken before parsing: a write during the parse then leaves an older fingerprint
        // in the cache, and the next refresh sees a difference.
        const std::optional<BookmarkFileFingerprint> fingerprint = BookmarkFileFingerprint::of(url);
        const std::optional<LockedFile::Version> version = LockedFile::versionAt(url.toLocalFile());
        // Our own write of another entry than the bookmarks (the hand-off's "Sync") keeps the count.
        if (m_cachedCount && m_countedVersion && version && SameBookmarks::leadsTo(*m_countedVersion, *version)) {
            // Moving both forward lets the next refresh stop at the cheap fingerprint check and
            // compares later writes with this version.
            m_countedVersion = version;
            m_cachedFingerprint = fingerprint;
            VLOG(QStringLiteral("[LocalBookmark] 文件未变化，复用缓存：%1").arg(*m_cachedCount));
            publish(*m_cachedCount);
            return;
        }
        try {
            // The parser may throw, so nothing is stored before it returns; a failure leaves
            // count, fingerprint and version as they were together.
            const int n = m_parser(url);
            m_cachedCount = n;
            m_cachedFingerprint = fingerprint;
            // The version counted, unless the file changed while it was read.
            m_countedVersion = LockedFile::versionAt(url.toLocalFile()) == version ? version : std::nullopt;
            VLOG(QStringLiteral("[LocalBookmark] 本地书签数：%1（书签栏 Root.Children[1]）").arg(n));
            publish(n);
        } catch (const std::exception &error) {
            if (!ViewController::isPlistAccessDeniedError(error)) {
                VLOG(QStringLiteral("[LocalBookmark] 统计失败（保留上次结果）：") + QString::fromUtf8(error.what()));
                return;
            }
            VLOG(QStringLiteral("[LocalBookmark] 统计失败：无权限读取书签文件"));
            accessDeniedHandler();
        }
    }

    // Uses no worker state and captures the number by value, so a posted result does not depend on
    // the worker still existing.
    static void publish(int n)
    {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [n] {
                NotificationCenter::defaultCenter().post(AppNotifications::verdaneLocalBookmarkCountDidChange,
                    { { LocalBookmarkCounter::countKey, QVariant::fromValue(qint64(n)) } });
            },
            Qt::QueuedConnection);
    }

    CountParser m_parser;
    std::optional<BookmarkFileFingerprint> m_cachedFingerprint;
    std::optional<int> m_cachedCount;
    std::optional<LockedFile::Version> m_countedVersion;
    quint64 m_scheduleGeneration = 0;
};

LocalBookmarkCounter::LocalBookmarkCounter(CountParser parser)
    : m_worker(new Worker(std::move(parser)))
{
    m_thread.setObjectName(QStringLiteral("com.verdane.local-bookmark-counter"));
    // The worker has no parent, which moveToThread requires. Its queued calls and timers then run
    // in that thread's event loop.
    m_worker->moveToThread(&m_thread);
    m_thread.start(QThread::LowPriority);
}

LocalBookmarkCounter::~LocalBookmarkCounter()
{
    // quit lets the running call finish and wait blocks until it has, so destruction can last as
    // long as one count. Deleting the worker earlier could pull it from under that call; calls
    // still queued are dropped with it.
    m_thread.quit();
    m_thread.wait();
    delete m_worker;
}

void LocalBookmarkCounter::refresh(std::optional<QUrl> url, bool force, std::chrono::milliseconds debounce)
{
    QMetaObject::invokeMethod(
        m_worker, [worker = m_worker, url, force, debounce] { worker->refresh(url, force, debounce); },
        Qt::QueuedConnection);
}

void LocalBookmarkCounter::invalidate()
{
    QMetaObject::invokeMethod(
        m_worker, [worker = m_worker] { worker->invalidate(); }, Qt::QueuedConnection);
}

void LocalBookmarkCounter::setAccessDeniedHandler(std::function<void()> handler)
{
    QMetaObject::invokeMethod(
        m_worker, [worker = m_worker, handler = std::move(handler)] { worker->accessDeniedHandler = handler; },
        Qt::QueuedConnection);
}

LocalBookmarkCounter::CountParser LocalBookmarkCounter::defaultParser()
{
    return [](const QUrl &url) {
        // A binary file's bar is counted from a few of its bytes: building its tree would cost many
        // times more on every change of a large file. The whole file is then read once by the
        // reader, keeping nothing, so that a file it refuses shows no count.
        {
            const LockedFile file = LockedFile::openShared(url.toLocalFile());
            if (const std::optional<int> count = BarLeafWalker::count(file.fd(), std::uint64_t(file.size()))) {
                PlistCodec::readFileKeeping(file, QStringList());
                return *count;
            }
        }
        // Reached when the walker returns nothing. A bar with zero bookmarks is still a result and
        // has returned above.
        return VerdanePayload::realBarLeafCount(url);
    };
}
