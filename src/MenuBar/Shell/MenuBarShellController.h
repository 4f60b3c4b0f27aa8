#pragma once

#include "MenuBarPopoverController.h"
#include "MenuBarRootViewController.h"
#include "SyncBadgeStatus.h"
#include "platform/StatusItem.h"

#include <QObject>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class AppStateStore;

// The spine of the menu-bar interface: the status item and its icon, drawn from the connection
// and the transfer badge, the popover that a click opens and closes, and the entry points of
// preview and export runs.
class MenuBarShellController : public QObject
{
    Q_OBJECT

public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    explicit MenuBarShellController(
        AppStateStore &host, std::unique_ptr<StatusItem> statusItem = StatusItem::create(), QObject *parent = nullptr);
    ~MenuBarShellController() override;

    void start();
    // Exactly what a click on the status item does.
    void simulateStatusItemClick();
    // Nothing for no name or "default"; otherwise plays the scenario on the content.
    void triggerPreviewScenario(const std::optional<QString> &name);
    void refreshContentOnAppear();
    // Lays the content out at the popover's width and the height it settles on, and writes it as
    // a PNG in the temporary folder under the URL's file name. True when the file was written.
    bool exportSnapshot(const QUrl &url, qreal scale = 2.0);
    void showPopover();

    StatusItem &statusItem() const { return *m_statusItem; }
    MenuBarPopoverController &popoverController() { return m_popoverController; }
    MenuBarRootViewController &rootViewController() { return m_rootViewController; }
    SyncBadgeStatus currentBadge() const { return m_currentBadge; }
    qreal badgeOpacity() const { return m_badgeOpacity; }
    bool isPulsing() const { return m_badgePulseTimer.isActive(); }
    // The clock of the click rule; tests set their own.
    void setClock(Clock clock) { m_clock = std::move(clock); }

    // The status item's base image ("Icon"), 18 x 18 points at twice the pixels.
    static QImage baseIcon();

private:
    void togglePopover();
    void configureStatusButton();
    void applyIcon(bool connected, SyncBadgeStatus badge);
    void refreshStatusIcon();
    void badgePulseFired();
    void focusScreenIfNeeded();
    void runStatusIconRepro();

    AppStateStore &m_host;
    std::unique_ptr<StatusItem> m_statusItem;
    MenuBarRootViewController m_rootViewController;
    MenuBarPopoverController m_popoverController;
    std::optional<std::chrono::steady_clock::time_point> m_lastAutoCloseDate;
    std::optional<QUuid> m_iconObserverToken;
    SyncBadgeStatus m_currentBadge = SyncBadgeStatus::none;
    qreal m_badgeOpacity = 1.0;
    QTimer m_badgePulseTimer;
    bool m_isConnected = false;
    Clock m_clock = [] { return std::chrono::steady_clock::now(); };
};
