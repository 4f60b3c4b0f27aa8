/*
 * Builds and tears down the sync controller and holds the small helpers its other methods lean on.
 * Construction loads the tray icon, starts with the China-mainland address and registers a hook
 * that brings skipped file events back to the controller's thread. Destruction ends the file
 * watcher before the timers. The helpers stop timers, move work onto the controller's thread and
 * turn exceptions into log text.
 */
#include "ViewController.h"

#include "Logger.h"
#include "MenuBar/DesignSystem/MBSymbols.h"
#include "NetworkUtils.h"
#include "platform/DomainError.h"
#include "platform/FileWatcher.h"
#include "platform/ServerAddresses.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QThread>
#include <QTimer>
#include <QWidget>

QString SERVER_URL = ServerAddresses::value(ServerAddresses::Name::ApiUrlChinaMainland);
QString global_identify;

const QString ViewController::kAutoSyncKey = QStringLiteral("dashboard.autoSync");
const QString ViewController::kKeepICloudKey = QStringLiteral("dashboard.keepICloudBookmarks");
const QString ViewController::kPendingICloudRestoreConfirmKey = QStringLiteral("pendingICloudRestoreConfirm");
const QString ViewController::kPendingICloudRestorePathKey = QStringLiteral("pendingICloudRestorePath");

const QList<ViewController::LanguageOption> ViewController::languageOptions {
    { QStringLiteral("zh-Hans"), QStringLiteral("flag_cn"), QStringLiteral("简体中文") },
    { QStringLiteral("zh-Hant"), QStringLiteral("flag_cn"), QStringLiteral("繁體中文") },
    { QStringLiteral("en"), QStringLiteral("flag_us"), QStringLiteral("English") },
    { QStringLiteral("ja"), QStringLiteral("flag_jp"), QStringLiteral("日本語") },
    { QStringLiteral("ko"), QStringLiteral("flag_kr"), QStringLiteral("한국어") },
    { QStringLiteral("de"), QStringLiteral("flag_de"), QStringLiteral("Deutsch") },
};

namespace {

QImage loadStatusBarIcon()
{
    // Drawn at twice the tray's 18-pixel size so it stays sharp on high-density screens.
    const QImage icon = MBSymbols::image(QStringLiteral("Icon"), 36);
    if (icon.isNull())
        VLOG(QStringLiteral("错误: 无法加载 Icon 图片资源"));
    return icon;
}

} // namespace

ViewController::ViewController(QObject *parent)
    : QObject(parent)
    , lastPendingChangeAt(QDateTime::currentDateTime())
    , statusBarIcon(loadStatusBarIcon())
    , selectedServerURL(resolvedServerURL(QStringLiteral("china_mainland")))
    , m_pushChannel { [] { return false; }, [] {}, [] {} }
{
    // The hook stays registered after the controller is destroyed, so it captures a QPointer
    // rather than this. The queued call also uses the controller as its context, so Qt drops it if
    // the controller dies before delivery.
    QPointer<ViewController> weak(this);
    SyncState::setOnSkippedFileEvent([weak](const QString &path) {
        if (weak)
            QMetaObject::invokeMethod(
                weak, [weak, path] { weak->catchUpFileEventSkippedWhileSaving(path); }, Qt::QueuedConnection);
    });
}

ViewController::~ViewController()
{
    // The watcher's thread calls into the controller: it ends first.
    fileWatcher.reset();
    invalidateTimer(debounceTimer);
    invalidateTimer(icloudStatusTimer);
    invalidateSyncBadgeTimers();
}

void ViewController::invalidateTimer(QPointer<QTimer> &timer)
{
    if (timer) {
        timer->stop();
        // Later, not at once: the timer may be the one whose timeout runs this.
        timer->deleteLater();
    }
    // Deletion is deferred, so the QPointer would still read as set until the event loop runs;
    // clearing it here lets callers test it at once.
    timer = nullptr;
}

QWidget *ViewController::view() const
{
    return m_view;
}

void ViewController::setView(QWidget *view)
{
    m_view = view;
}

// On the controller's own thread the work has finished when this returns, and it can overtake work
// queued earlier; from another thread it has merely been queued.
void ViewController::onMain(std::function<void()> work)
{
    if (QThread::currentThread() == thread()) {
        work();
        return;
    }
    QMetaObject::invokeMethod(this, std::move(work), Qt::QueuedConnection);
}

QString ViewController::errorDescription(const std::exception &error)
{
    if (const auto *domainError = dynamic_cast<const DomainError *>(&error))
        return domainError->message();
    if (const auto *apiError = dynamic_cast<const NetworkUtils::APIError *>(&error))
        return apiError->message();
    return QString::fromUtf8(error.what());
}

// A null pointer or a thrown value not derived from std::exception gives an empty string.
QString ViewController::errorDescription(const std::exception_ptr &error)
{
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const std::exception &thrown) {
        return errorDescription(thrown);
    } catch (...) { }
    return QString();
}
