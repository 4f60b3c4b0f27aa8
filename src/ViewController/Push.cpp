// The controller's side of the push channel: set-up, the four callbacks, the dispatch of pushed
// frames and the download a bookmark update starts. A frame the channel has already logged as not
// understood (an unknown action, neither action nor type) is not logged again here.
#include "ViewController.h"

#include "JsonNumbers.h"
#include "Logger.h"
#include "MenuBar/DesignSystem/MBLocalization.h"
#include "Timing.h"
#include "WebSocketManager.h"
#include "platform/DomainError.h"
#include "platform/Heap.h"
#include "platform/NotificationCenter.h"
#include "platform/PlistCodec.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

namespace {

// A value of another JSON type counts as absent, while an empty string counts as present. With
// {"action": 5, "type": "notification"} the dispatch therefore finds no action and goes on to the
// type.
std::optional<QString> text(const QJsonObject &object, QLatin1String key)
{
    const QJsonValue value = object.value(key);
    return value.isString() ? std::optional<QString>(value.toString()) : std::nullopt;
}

// The object as the log shows it: with every session token masked, its beginning as one value.
QString printed(const QJsonObject &object, const QString &ownToken)
{
    return Logger::excerpt(WebSocketManager::maskTokens(
        QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)), ownToken));
}

// Walks the bookmark tree depth first and logs the leaves that look like Bing entries. A match
// needs either the Chinese name in the title or the lower-case text "bing" anywhere in the
// address, so an address containing "climbing" is listed as well. A missing title or address is
// treated as empty text, and nodes that are not dictionaries are passed over with whatever they
// contain.
void searchBing(const PlistArray &nodes, int depth)
{
    for (const PlistValue &node : nodes) {
        if (!node.isDict())
            continue;
        if (node[QStringLiteral("WebBookmarkType")].stringRef()
            && node[QStringLiteral("WebBookmarkType")].stringRef()->contains(QLatin1String("Leaf"))) {
            const QString *title = node[QStringLiteral("URIDictionary")][QStringLiteral("title")].stringRef();
            const QString *address = node[QStringLiteral("URLString")].stringRef();
            const QString *uuid = node[QStringLiteral("WebBookmarkUUID")].stringRef();
            const QString titleText = title ? *title : QString();
            const QString addressText = address ? *address : QString();
            if (titleText.contains(QStringLiteral("必应")) || addressText.contains(QLatin1String("bing")))
                VLOG(QStringLiteral("[Debug][推送] 收到服务器推送时书签: title=") + Logger::outside(titleText)
                    + QStringLiteral(" url=") + Logger::outside(addressText) + QStringLiteral(" uuid=")
                    + Logger::outside(uuid ? *uuid : QString()));
        }
        if (const PlistArray *children = node.array(QStringLiteral("Children")))
            searchBing(*children, depth + 1);
    }
}

void listBingBookmarks(const QString &path)
{
    // Declared before root on purpose: locals are destroyed in reverse order, so the guard runs
    // after the tree has been freed. It also covers the early returns below.
    const auto handBack = qScopeGuard([] { Heap::release(); });
    PlistValue root;
    try {
        // Only what the listing looks at is kept of the tree.
        root = PlistCodec::readFileKeeping(path,
            { QStringLiteral("Children"), QStringLiteral("WebBookmarkType"), QStringLiteral("URIDictionary"),
                QStringLiteral("title"), QStringLiteral("URLString"), QStringLiteral("WebBookmarkUUID") });
    } catch (const DomainError &error) {
        // An unreadable file ends the listing with a log line. The listing is a diagnostic, and
        // the download started by the same push does not depend on it.
        VLOG(QStringLiteral("[Debug] 读取书签失败: ") + error.message());
        return;
    }
    if (!root.isDict()) {
        VLOG(QStringLiteral("[Debug] plist 根不是字典"));
        return;
    }
    const PlistArray *children = root.array(QStringLiteral("Children"));
    if (!children) {
        VLOG(QStringLiteral("[Debug] 缺少顶层 Children"));
        return;
    }
    searchBing(*children, 0);
}

} // namespace

// The push channel uses the same address as the selected region's server. The optional is filled
// even when no address has been resolved yet, so callers have to test for an empty string as well
// as for a missing value.
std::optional<QString> ViewController::getWebSocketServerURL() const
{
    return selectedServerURL;
}

// Points the shared channel at the selected server, installs the four callbacks and connects. It
// has to run after updateSelectedServerURL(), which fills the address, and again whenever that
// address or the session token changes, because both are read once here and then kept by the
// channel or the callbacks.
void ViewController::setupWebSocketConnection()
{
    WebSocketManager &channel = WebSocketManager::shared();
    channel.resume();
    const std::optional<QString> address = getWebSocketServerURL();
    if (!address || address->isEmpty()) {
        // Without an address the channel is neither configured nor connected, and the status line
        // tells the user why.
        VLOG(QStringLiteral("无法获取 WebSocket 服务器地址"));
        updateConnectionStatus(MBS(QStringLiteral("conn.no_server"), QString()), true);
        return;
    }
    showConnectionInfo(MBSFormat(QStringLiteral("conn.connecting"), QString(), *address));
    channel.configure(*address, identify);

    // The callbacks hold the controller weakly. The account a push is for is compared with the
    // token this connection registers with, and the address it connects to is the one configured
    // here: both are taken on the main thread, which alone touches the controller's fields.
    QPointer<ViewController> weak(this);
    const QString token = identify;
    // The address is captured by value, so the log names the server this connection was set up for
    // even if the user has picked another region by the time it opens. Work on the interface is
    // queued to the controller's thread, with a second check there because the controller may be
    // gone by then.
    channel.setOnConnected([weak, connectedTo = *address] {
        VLOG(QStringLiteral("WebSocket 连接成功"));
        if (!weak)
            return;
        VLOG(QStringLiteral("WebSocket 已连接到服务器: ") + connectedTo);
        QMetaObject::invokeMethod(
            weak,
            [weak] {
                if (!weak)
                    return;
                weak->showConnectionInfo(MBS(QStringLiteral("conn.connected"), QString()));
                weak->startConnectionStatusUpdates();
                weak->updateStatusItemIcon(true);
            },
            Qt::QueuedConnection);
    });
    channel.setOnDisconnected([weak](const std::optional<WebSocketError> &error) {
        VLOG(QStringLiteral("WebSocket 连接断开: ")
            + (error ? Logger::outside(error->localizedDescription) : QStringLiteral("未知错误")));
        if (!weak)
            return;
        // The text is built before the hop: error is a reference that belongs to the callback, and
        // the queued part may run after the callback has returned. A disconnect without an error
        // shows a localized "unknown" text instead.
        const QString reason
            = error ? error->localizedDescription : MBS(QStringLiteral("conn.unknown_error"), QString());
        QMetaObject::invokeMethod(
            weak,
            [weak, reason] {
                if (!weak)
                    return;
                weak->updateConnectionStatus(
                    MBSFormat(QStringLiteral("conn.disconnected_reason"), QString(), reason), true);
                weak->stopConnectionStatusUpdates();
                weak->updateStatusItemIcon(false);
            },
            Qt::QueuedConnection);
    });
    channel.setOnMessageReceived([weak, token](const WebSocketMessage &message) {
        if (weak)
            weak->handleWebSocketMessage(message, token);
    });
    // Registration is the moment from which pushes can arrive, so one check here picks up whatever
    // changed while the channel was down. It also cancels the wait armed by
    // checkVersionOncePushIsReady(), which would otherwise run a second check for the same start.
    channel.setOnPushRegistered([weak] {
        if (!weak || !dashboardAutoSyncAllowed())
            return;
        invalidateTimer(weak->m_pushRegistrationWait);
        VLOG(QStringLiteral("🛡️ 推送通道已就绪：补一次版本核对（覆盖断线期间的变更）"));
        weak->checkVersion();
    });
    // Connecting comes last, so no event of the new connection can arrive before its callback is
    // installed.
    channel.connect();
}

// Checks at once if the push channel is ready. Otherwise it leaves the check to the registration
// callback and arms a timer as a fallback, so a channel that does not come up delays the check but
// does not prevent it.
void ViewController::checkVersionOncePushIsReady()
{
    if (WebSocketManager::shared().isPushChannelReady()) {
        checkVersion();
        return;
    }
    // A timer in the field means a wait is already running. Further calls join it instead of
    // restarting the clock or adding another check.
    if (m_pushRegistrationWait)
        return;
    QPointer<ViewController> weak(this);
    m_pushRegistrationWait = new QTimer(this);
    m_pushRegistrationWait->setSingleShot(true);
    connect(m_pushRegistrationWait, &QTimer::timeout, this, [weak] {
        if (!weak)
            return;
        invalidateTimer(weak->m_pushRegistrationWait);
        // Both conditions are tested again when the timer fires, since the user may have switched
        // automatic sync off or logged out during the wait.
        if (!dashboardAutoSyncAllowed() || !weak->isLoggedIn())
            return;
        VLOG(QStringLiteral("⏱️ 推送通道未在时限内就绪：先行核对版本"));
        weak->checkVersion();
    });
    m_pushRegistrationWait->start(Timing::scaled(Timing::kPushRegistrationCheckWait));
}

// Dispatches one frame. Binary frames are logged by size and dropped, and text that is not a JSON
// object is ignored. The action is looked at first and ends the dispatch even when it is unknown,
// so a frame with action "register" and type "notification" shows no notification. pushIdentify is
// the token that was current when the callbacks were installed.
void ViewController::handleWebSocketMessage(const WebSocketMessage &message, const QString &pushIdentify)
{
    if (const auto *data = std::get_if<QByteArray>(&message)) {
        VLOG(QStringLiteral("收到 WebSocket 二进制数据: %1 字节").arg(data->size()));
        return;
    }
    const QJsonDocument document = QJsonDocument::fromJson(std::get<QString>(message).toUtf8());
    if (!document.isObject())
        return;
    const QJsonObject object = document.object();
    if (const std::optional<QString> action = text(object, QLatin1String("action"))) {
        if (*action == QLatin1String("bookmark_update"))
            handleBookmarkUpdate(object, pushIdentify);
        else if (*action == QLatin1String("register"))
            VLOG(QStringLiteral("收到注册响应消息 (已在 WebSocketManager 中处理)"));
        return;
    }
    if (const std::optional<QString> type = text(object, QLatin1String("type"))) {
        if (*type == QLatin1String("sync_request"))
            handleSyncRequest(object, pushIdentify);
        else if (*type == QLatin1String("notification"))
            handleNotification(object, pushIdentify);
        else
            VLOG_REPEATED(QStringLiteral("未知消息类型: ")
                + Logger::excerpt(WebSocketManager::maskFrameValue(*type, std::get<QString>(message), pushIdentify)));
    }
}

// Turns a pushed bookmark change into one version check. The tests for the sync switch, the
// required fields and the addressee come before the waiting flag is claimed, so a push that is
// dropped here cannot hold back a later valid one.
void ViewController::handleBookmarkUpdate(const QJsonObject &object, const QString &pushIdentify)
{
    VLOG(QStringLiteral("收到书签更新消息: ") + printed(object, pushIdentify));
    if (!dashboardAutoSyncAllowed()) {
        VLOG(QStringLiteral("⏭️ 跳过推送下载: 自动同步已关闭"));
        return;
    }
    const std::optional<QString> messageIdentify = text(object, QLatin1String("identify"));
    // The version may arrive under either name, and "version" wins if both hold a usable number.
    // The number is used for the log and the notification text, not passed to the check: a push
    // for version 42 shows 42, but the check asks the server itself.
    std::optional<qint64> version = JsonNumbers::integral(object.value(QLatin1String("version")));
    if (!version)
        version = JsonNumbers::integral(object.value(QLatin1String("heartbeatVersion")));
    if (!messageIdentify || !version) {
        VLOG(QStringLiteral("书签更新消息格式错误: 缺少必要字段"));
        return;
    }
    // The token is compared before anything is downloaded, so a change pushed for another account
    // does not start a check in this session. Both tokens are masked in the log.
    if (*messageIdentify != pushIdentify) {
        VLOG(QStringLiteral("书签更新消息不是针对当前用户: 消息用户[") + Logger::maskToken(*messageIdentify)
            + QStringLiteral("], 当前用户[") + Logger::maskToken(pushIdentify) + QLatin1Char(']'));
        return;
    }
    VLOG(QStringLiteral("收到书签更新通知: 用户[") + Logger::maskToken(*messageIdentify)
        + QStringLiteral("], 版本[%1]").arg(*version));
    // Pushes coalesce: while a check they queued has not started yet, that check fetches the
    // newest version for all of them; one arriving after it started queues exactly one more.
    if (m_pushCheckWaiting.exchange(true)) {
        VLOG(QStringLiteral(
            "⏭️ 跳过书签更新: 已有 WS 同步正在进行，将由进行中的请求获取最新数据"));
        return;
    }
    // The download's request does not wait for the listing's read of the whole file.
    printBingBookmarksFromLocalPlist();
    const QString title = MBS(QStringLiteral("notify.bookmark_update.title"), QString());
    const QString body = MBSFormat(QStringLiteral("notify.bookmark_update.body"), QString(), QString::number(*version));
    QMetaObject::invokeMethod(
        this, [this, title, body] { showNotification(title, body); }, Qt::QueuedConnection);
    // Set before the check is queued, because the download will write the bookmark file and the
    // file watcher must not take that write for an edit of the user's to upload.
    SyncState::setIsUpdatingFromWebSocket(true);
    VLOG(QStringLiteral("设置 isUpdatingFromWebSocket = true，防止文件监控器触发上传"));
    downloadBookmarksFromServer();
}

void ViewController::handleSyncRequest(const QJsonObject &object, const QString &pushIdentify)
{
    VLOG(QStringLiteral("处理同步请求: ") + printed(object, pushIdentify));
}

// Both title and content must be strings. If one is missing the frame is logged and nothing is
// shown.
void ViewController::handleNotification(const QJsonObject &object, const QString &pushIdentify)
{
    VLOG(QStringLiteral("处理通知消息: ") + printed(object, pushIdentify));
    const std::optional<QString> title = text(object, QLatin1String("title"));
    const std::optional<QString> content = text(object, QLatin1String("content"));
    if (!title || !content)
        return;
    QMetaObject::invokeMethod(
        this, [this, title = *title, content = *content] { showNotification(title, content); }, Qt::QueuedConnection);
}

// Shows the download as started and puts a version check at the end of the sync chain. The call
// returns before the check has run, so its closing log line means queued, not finished.
void ViewController::downloadBookmarksFromServer()
{
    VLOG(QStringLiteral("开始从服务器下载书签..."));
    setSyncBadge(SyncBadgeStatus::downloading);
    showConnectionInfo(MBS(QStringLiteral("download.downloading"), QString()));
    QPointer<ViewController> weak(this);
    enqueueSync([weak]() -> QCoro::Task<void> {
        if (!weak)
            co_return;
        // From here on this check may already hold its reply: a later push needs a check of its own.
        weak->m_pushCheckWaiting = false;
        // An earlier check that ended meanwhile cleared the flag.
        SyncState::setIsUpdatingFromWebSocket(true);
        co_await weak->performVersionCheck();
    });
    // The delay is counted from the moment the controller's event loop gets to this, not from the
    // call, and the timer is dropped if the controller is destroyed first.
    QMetaObject::invokeMethod(
        this,
        [this] {
            QTimer::singleShot(Timing::scaled(Timing::kDownloadStartedNoticeDelay), this,
                [this] { showConnectionInfo(MBS(QStringLiteral("download.started"), QString())); });
        },
        Qt::QueuedConnection);
    VLOG(QStringLiteral("书签下载操作已启动"));
}

void ViewController::showNotification(const QString &title, const QString &content)
{
    NotificationCenter::defaultCenter().deliverUserNotification(title, content);
}

// The status updates are stopped before the final text is set, so a periodic update cannot replace
// it. setupWebSocketConnection() calls resume() first, the counterpart of the suspend() here.
void ViewController::disconnectWebSocket()
{
    showConnectionInfo(MBS(QStringLiteral("conn.disconnecting"), QString()));
    WebSocketManager::shared().suspend();
    stopConnectionStatusUpdates();
    updateConnectionStatus(MBS(QStringLiteral("conn.disconnected_done"), QString()), true);
}

// Starts the diagnostic listing of the watched file and returns without waiting for it. With no
// watched file, or no access to it, the result is a future that is already finished, so a caller
// can wait on it in each case. The worker gets its own copy of the path and touches no field of
// the controller.
QFuture<void> ViewController::printBingBookmarksFromLocalPlist()
{
    const std::optional<QUrl> file = SyncState::watch_url();
    if (!file) {
        VLOG(QStringLiteral("[Debug] watch_url 为 nil，无法读取书签"));
        return QtFuture::makeReadyFuture();
    }
    if (!startScopedAccess(*file)) {
        VLOG(QStringLiteral("[Debug] 无法访问书签文件"));
        return QtFuture::makeReadyFuture();
    }
    // The listing reads the whole file, on a worker.
    return QtConcurrent::run(&listBingBookmarks, file->toLocalFile());
}
