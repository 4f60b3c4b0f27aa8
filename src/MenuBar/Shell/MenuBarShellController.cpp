/*
 * Ties the tray icon, the popover and its content to the shared state. After start(), every state
 * the store reports sets the icon's connection and badge, while a click on the status item goes
 * through togglePopover() to the popover. Opening it refreshes the content and starts the notice
 * animation; closing it stops the animation and records the time against which the next click is
 * measured. Whatever changed, be it the state, the pulse or the glyph's colour, the whole icon is
 * drawn again from m_isConnected, m_currentBadge and m_badgeOpacity.
 */
#include "MenuBarShellController.h"

#include "Logger.h"
#include "MenuBar/DesignSystem/MBLocalization.h"
#include "MenuBar/DesignSystem/MBMetrics.h"
#include "MenuBar/DesignSystem/MBSnapshotExporter.h"
#include "MenuBar/DesignSystem/MBStatusIcon.h"
#include "MenuBar/DesignSystem/MBSymbols.h"
#include "MenuBar/Screens/Login/LoginScreenViewController.h"
#include "MenuBar/State/AppStateStore.h"
#include "MenuBarMode.h"
#include "Timing.h"

#include <QLayout>
#include <QThread>

#include <cmath>

namespace {

// A click this soon after the popover closed is the click that closed it.
constexpr std::chrono::milliseconds kAutoCloseSuppressionWindow { 250 };
constexpr qreal kIconPoints = 18;
constexpr qreal kIconPixelRatio = 2;
// The sizes, in pixels, at which trays show their icons: the glyph is drawn again for each.
constexpr int kTrayIconMinPixels = 16;
constexpr int kTrayIconMaxPixels = 32;
// The dim half of the pulse; the other half is 1.0.
constexpr qreal kPulseOpacity = 0.55;
// Bounds the search for a height in exportSnapshot(), so that content whose height never settles
// cannot keep it looping.
constexpr int kMaxExportPasses = 4;

// The glyph `pixels` wide and high; clear without the asset, so that only the dot or the badge
// shows.
QImage glyphImage(int pixels)
{
    QImage image = MBSymbols::image(QStringLiteral("Icon"), pixels);
    if (image.isNull()) {
        image = QImage(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
        // A new QImage of a given size holds uninitialised pixels until it is filled.
        image.fill(Qt::transparent);
    }
    return image;
}

const char *text(bool value)
{
    return value ? "true" : "false";
}

} // namespace

// The popover controller is given the root view controller, so the header must go on declaring the
// latter first: members are built in the order of declaration.
MenuBarShellController::MenuBarShellController(
    AppStateStore &host, std::unique_ptr<StatusItem> statusItem, QObject *parent)
    : QObject(parent)
    , m_host(host)
    , m_statusItem(std::move(statusItem))
    , m_rootViewController(host)
    , m_popoverController(m_rootViewController)
{
    m_badgePulseTimer.setInterval(Timing::scaled(Timing::kBadgePulseInterval));
    connect(&m_badgePulseTimer, &QTimer::timeout, this, &MenuBarShellController::badgePulseFired);
    connect(m_statusItem.get(), &StatusItem::clicked, this, &MenuBarShellController::togglePopover);
    connect(m_statusItem.get(), &StatusItem::glyphColorChanged, this, &MenuBarShellController::refreshStatusIcon);
}

MenuBarShellController::~MenuBarShellController()
{
    // The popover's window closes while the members go; its callbacks must not reach them.
    m_popoverController.onDidShow = nullptr;
    // Members go in reverse order of declaration, so m_clock, which this callback calls, is
    // destroyed before the popover controller. The QPointer test does not cover that moment,
    // because ~QObject clears the pointer only after the members are gone.
    m_popoverController.onDidClose = nullptr;
    m_rootViewController.onPreferredHeightChange = nullptr;
}

QImage MenuBarShellController::baseIcon()
{
    QImage image = glyphImage(int(kIconPoints * kIconPixelRatio));
    // The glyph is 18 * 2 = 36 pixels wide; with this ratio it measures 18 points again instead of
    // 36.
    image.setDevicePixelRatio(kIconPixelRatio);
    return image;
}

void MenuBarShellController::start()
{
    // The callbacks are held by other objects. Once the shell is deleted this pointer is null, and
    // a late call does nothing.
    QPointer<MenuBarShellController> self(this);
    m_rootViewController.onPreferredHeightChange = [self](qreal height) {
        if (self)
            self->m_popoverController.updateContentHeight(height);
    };
    m_popoverController.onDidClose = [self] {
        if (!self)
            return;
        // Read by togglePopover() to recognise the click that caused this close.
        self->m_lastAutoCloseDate = self->m_clock();
        self->m_rootViewController.setNoticeAnimationActive(false);
    };
    m_popoverController.onDidShow = [self] {
        if (!self)
            return;
        self->m_rootViewController.refreshOnAppear();
        self->m_rootViewController.setNoticeAnimationActive(true);
        self->m_statusItem->popoverShown();
    };
    // Ready before the icon shows: a click the moment it appears has nothing to build.
    m_popoverController.loadContent();
    configureStatusButton();
    m_rootViewController.statusIconRepro = [self] {
        if (self)
            self->runStatusIconRepro();
    };
    // observe() calls the observer once before it returns, so the icon takes on the current
    // connection and badge here, without waiting for a change.
    m_iconObserverToken = m_host.observe([self](const AppState &state) {
        if (self)
            self->applyIcon(state.connection == AppState::ConnectionState::connected, state.syncBadge);
    });
    VLOG(
        QStringLiteral("[MenuBar] 菜单栏外壳已启动（自动展开=%1，旧界面=%2）")
            .arg(QLatin1String(text(MenuBarMode::autoOpensPopover())), QLatin1String(text(!MenuBarMode::isEnabled()))));
}

void MenuBarShellController::configureStatusButton()
{
    const QString name = MBS(QStringLiteral("menubar.status.tooltip"), QStringLiteral("Verdane 书签同步"));
    m_statusItem->setToolTip(name);
    // What assistive technology calls the popover's window.
    m_popoverController.window()->setWindowTitle(name);
    // Draws from the members' initial values, disconnected and without a badge, because start()
    // registers the state observer only after this.
    refreshStatusIcon();
}

void MenuBarShellController::simulateStatusItemClick()
{
    togglePopover();
}

void MenuBarShellController::togglePopover()
{
    const auto now = m_clock();
    // If the popover closed at 1000 ms and the click arrives at 1100 ms, 100 < 250 and the click
    // is dropped; without this it would reopen what it had just closed. At exactly 250 ms the
    // click counts again. The time is cleared on use, so one close swallows at most one click.
    if (m_lastAutoCloseDate && now - *m_lastAutoCloseDate < kAutoCloseSuppressionWindow) {
        m_lastAutoCloseDate.reset();
        return;
    }
    // Position and orientation are read anew on each click, so the popover follows an icon that
    // has moved.
    m_popoverController.toggle(m_statusItem->anchorGeometry(), m_statusItem->panelOrientation());
    if (m_popoverController.isShown())
        focusScreenIfNeeded();
}

// Does not look at the last closing time, so it opens the popover even right after a close.
void MenuBarShellController::showPopover()
{
    m_popoverController.show(m_statusItem->anchorGeometry(), m_statusItem->panelOrientation());
    focusScreenIfNeeded();
}

void MenuBarShellController::focusScreenIfNeeded()
{
    QPointer<MenuBarShellController> self(this);
    QTimer::singleShot(Timing::scaled(Timing::kLoginFocusDelay), this, [self] {
        if (!self)
            return;
        // The screen is looked up when the delay has passed, not when it began, since it may have
        // been rebuilt in between. On a screen other than the login the cast gives null and the
        // focus stays as it is.
        if (auto *login = qobject_cast<LoginScreenViewController *>(self->m_rootViewController.currentScreen()))
            login->focusInitialField();
    });
}

void MenuBarShellController::applyIcon(bool connected, SyncBadgeStatus badge)
{
    // A QTimer can be started and stopped only on its own thread, so a call from another one is
    // queued to the shell's thread with copies of both values.
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(
            this, [this, connected, badge] { applyIcon(connected, badge); }, Qt::QueuedConnection);
        return;
    }
    m_isConnected = connected;
    m_currentBadge = badge;
    if (isAnimated(badge)) {
        // A change between the two animated badges keeps the running pulse and its opacity.
        if (!m_badgePulseTimer.isActive())
            m_badgePulseTimer.start();
    } else {
        m_badgePulseTimer.stop();
        // The pulse may have stopped on its dim half; without this a still badge would stay at
        // 0.55.
        m_badgeOpacity = 1.0;
    }
    refreshStatusIcon();
}

void MenuBarShellController::refreshStatusIcon()
{
    // The glyph is drawn to stand out on the status area in every state; the dot and the badge
    // keep their colours.
    const TrayGlyph::Style style = m_statusItem->glyphStyle();
    // The base image and the sized ones all pass through here, so they agree in tint, connection,
    // badge and opacity.
    const auto drawn = [&](const QImage &glyph) {
        return MBStatusIcon::render(
            MBStatusIcon::tinted(glyph, style.color, style.outline), m_isConnected, m_currentBadge, m_badgeOpacity);
    };
    const MBStatusIcon::Image icon = drawn(baseIcon());
    // Scaled down to a tray's size, the glyph's strokes would blend with the panel: it is drawn
    // again at each size, on the pixel grid.
    static const QList<QImage> onGrid = [] {
        // Runs once, at the first drawing, for 16 to 32 pixels inclusive, which makes 17 glyphs.
        // They are kept untinted, so a pulse or a colour change repeats only the tinting and the
        // badge.
        QList<QImage> glyphs;
        for (int pixels = kTrayIconMinPixels; pixels <= kTrayIconMaxPixels; ++pixels)
            glyphs.append(MBStatusIcon::onPixelGrid(glyphImage(pixels)));
        return glyphs;
    }();
    QList<QImage> sized;
    for (const QImage &glyph : onGrid)
        sized.append(drawn(glyph).image);
    m_statusItem->setImage(icon.image, icon.isTemplate, sized);
}

void MenuBarShellController::badgePulseFired()
{
    // The exact comparison holds because the opacity is only ever set to 1.0 or kPulseOpacity,
    // never computed.
    m_badgeOpacity = m_badgeOpacity == 1.0 ? kPulseOpacity : 1.0;
    refreshStatusIcon();
}

void MenuBarShellController::triggerPreviewScenario(const std::optional<QString> &name)
{
    if (!name || *name == u"default")
        return;
    m_rootViewController.triggerPreviewScenario(*name);
}

void MenuBarShellController::refreshContentOnAppear()
{
    m_rootViewController.refreshOnAppear();
}

bool MenuBarShellController::exportSnapshot(const QUrl &url, qreal scale)
{
    QWidget *view = m_rootViewController.view();
    m_rootViewController.reportPreferredHeight();
    auto layOut = [view](qreal height) {
        view->setGeometry(0, 0, int(MBMetrics::popoverWidth), int(std::lround(height)));
        // Applies the new geometry at once; otherwise the layout would wait for the event loop and
        // the height read next would be out of date.
        if (view->layout())
            view->layout()->activate();
    };
    qreal height = MBMetrics::popoverMinHeight;
    // The preferred height can depend on the layout, so the two are repeated until they agree. If
    // a layout at the minimum asks for 480, the next pass uses 480; should that ask for 480.3, the
    // difference is below 0.5 and 480 stands.
    for (int pass = 0; pass < kMaxExportPasses; ++pass) {
        layOut(height);
        const qreal next = m_rootViewController.preferredPopoverHeight();
        if (std::abs(next - height) < 0.5)
            break;
        height = next;
    }
    // When the passes run out, the last height has been taken over but not yet laid out.
    layOut(height);
    return MBSnapshotExporter::write(view, scale, url);
}

void MenuBarShellController::runStatusIconRepro()
{
    const SyncBadgeStatus badges[] = { SyncBadgeStatus::none, SyncBadgeStatus::uploading, SyncBadgeStatus::downloading,
        SyncBadgeStatus::success, SyncBadgeStatus::error, SyncBadgeStatus::uptodate };
    QPointer<MenuBarShellController> self(this);
    for (int i = 0; i < 6; ++i) {
        const SyncBadgeStatus badge = badges[i];
        // Step i fires after i intervals: none at once, uploading after one, uptodate after five,
        // and that last badge stays. Each goes through the store, so the icon changes by the same
        // path as for a real sync and other observers see the badge too. The loop's 6 must match
        // the length of the array.
        QTimer::singleShot(Timing::scaled(Timing::kStatusIconReproStep) * i, this, [self, badge] {
            if (self)
                self->m_host.update([badge](AppState &state) { state.syncBadge = badge; });
        });
    }
}
