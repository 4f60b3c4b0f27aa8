#include "TrayStatusItem.h"

#include "Logger.h"
#include "Timing.h"

#include <QApplication>
#include <QCursor>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QWidget>

#include <utility>

namespace {

const QString kPortalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kSettingsInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString kAppearance = QStringLiteral("org.freedesktop.appearance");
const QString kColorScheme = QStringLiteral("color-scheme");

const QString kWatcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString kWatcherPath = QStringLiteral("/StatusNotifierWatcher");

// Values of the portal's color-scheme setting.
constexpr uint kPrefersDark = 1;
constexpr uint kPrefersLight = 2;

// A window under the pointer is taken for a bar when it is at least this many times as long as
// it is thick.
constexpr int kBarShape = 2;

// Qt's window for the X11 tray's icon, which the tray's panel embeds; null without one.
QWidget *xembedIconWidget()
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (widget->objectName() == u"QSystemTrayIconSys")
            return widget;
    }
    return nullptr;
}

quint32 xembedIconWindow()
{
    const QWidget *widget = xembedIconWidget();
    return widget ? quint32(widget->internalWinId()) : 0;
}

// A panel along the left or right edge of `screen`: one that touches those edges and not the top or
// the bottom (a panel as long as its icons, in the middle of an edge), or, touching both or
// neither, one much taller than wide.
bool isUpright(const QRect &panel, const QRect &screen)
{
    const bool atSide = panel.left() <= screen.left() || panel.right() >= screen.right();
    const bool atTopOrBottom = panel.top() <= screen.top() || panel.bottom() >= screen.bottom();
    if (atSide != atTopOrBottom)
        return atSide;
    return panel.height() > 2 * panel.width();
}

// The icon's columns through the whole height of its panel, or its rows through the whole width
// of an upright panel: the popover beside it keeps clear of the panel, whatever the panel's strut
// says.
QRect acrossPanel(const QRect &icon, const QRect &panel, bool upright)
{
    if (upright)
        return { panel.left(), icon.top(), panel.width(), icon.height() };
    return { icon.left(), panel.top(), icon.width(), panel.height() };
}

// `icon` as the X11 tray's icon window of `size` pixels draws it: fitted in, centred.
QImage drawnIcon(const QIcon &icon, const QSize &size)
{
    QImage drawn(size, QImage::Format_ARGB32_Premultiplied);
    drawn.fill(Qt::transparent);
    QPainter painter(&drawn);
    icon.paint(&painter, drawn.rect());
    return drawn;
}

// The portal wraps the value in one or two variants, depending on its version.
QVariant unwrapped(QVariant value)
{
    while (value.canConvert<QDBusVariant>() && value.userType() == qMetaTypeId<QDBusVariant>())
        value = value.value<QDBusVariant>().variant();
    return value;
}

} // namespace

TrayStatusItem::TrayStatusItem()
    : m_notifierItem(QDBusConnection::sessionBus())
{
    m_notifierItem.onActivate = [this] {
        m_barAtClick = barUnderPointer();
        activate();
    };
    m_panelSample.setSingleShot(true);
    connect(&m_panelSample, &QTimer::timeout, this, &TrayStatusItem::samplePanel);
    connect(&m_xembed, &XEmbedTray::windowsMoved, this, &TrayStatusItem::lookAtPanelSoon);
    connect(&m_xembed, &XEmbedTray::wallpaperChanged, this, [this] {
        forgetPanel();
        Q_EMIT glyphColorChanged();
    });
    connect(&m_xembed, &XEmbedTray::windowExposed, this, [this](quint32 window) {
        if (window == xembedIconWindow())
            lookAtPanelSoon();
    });
    connect(&m_xembed, &XEmbedTray::foregroundChanged, this, &StatusItem::glyphColorChanged);
    connect(&m_xembed, &XEmbedTray::managerChanged, this, [this] {
        lookAtPanelSoon();
        reportPresence();
    });
    // Qt draws the icon at a new scale into the window the tray docked at the old one: after the
    // screen's scale goes up, only a corner of the glyph shows. An icon made anew docks at its size.
    const auto followScale = [this](QScreen *screen) {
        connect(screen, &QScreen::logicalDotsPerInchChanged, this, [this, screen] { scaleChanged(*screen); });
    };
    for (QScreen *screen : QGuiApplication::screens())
        followScale(screen);
    connect(qGuiApp, &QGuiApplication::screenAdded, this, followScale);
    readColorScheme();
    watchStatusNotifierHosts();
}

QRect TrayStatusItem::anchorGeometry() const
{
    const QRect geometry = m_tray ? m_tray->geometry() : QRect();
    if (!geometry.isEmpty())
        return onPanel(geometry);
    // A StatusNotifierItem host does not say where the icon is; it was just clicked at the pointer,
    // on the host's bar.
    const QRect pointer = pointerAnchor();
    if (pointer.isEmpty())
        return virtualAnchor();
    return m_barAtClick ? acrossPanel(pointer, m_barAtClick->geometry, m_barAtClick->upright) : pointer;
}

Qt::Orientation TrayStatusItem::panelOrientation() const
{
    const QRect icon = m_tray ? m_tray->geometry() : QRect();
    const std::optional<IconPanel> panel = icon.isEmpty() ? m_barAtClick : panelAround(icon);
    return panel && panel->upright ? Qt::Vertical : Qt::Horizontal;
}

QRect TrayStatusItem::onPanel(const QRect &icon) const
{
    const std::optional<IconPanel> panel = panelAround(icon);
    return panel ? acrossPanel(icon, panel->geometry, panel->upright) : icon;
}

std::optional<TrayStatusItem::IconPanel> TrayStatusItem::panelAround(const QRect &icon) const
{
    const std::optional<QRect> panel = m_xembed.panelAround(xembedIconWindow());
    const QScreen *screen = QGuiApplication::screenAt(icon.center());
    if (!panel || !screen)
        return std::nullopt;
    // Qt divides distances on a screen by its pixel ratio.
    const qreal ratio = screen->devicePixelRatio();
    const QRect geometry(
        icon.topLeft() + (QPointF(panel->topLeft()) / ratio).toPoint(), (QSizeF(panel->size()) / ratio).toSize());
    return IconPanel { geometry, isUpright(geometry, screen->geometry()) };
}

std::optional<TrayStatusItem::IconPanel> TrayStatusItem::barUnderPointer() const
{
    const QPoint pointer = QCursor::pos();
    const std::optional<QRect> window = m_xembed.windowUnderPointer();
    const QScreen *screen = QGuiApplication::screenAt(pointer);
    if (!window || !screen)
        return std::nullopt;
    const qreal ratio = screen->devicePixelRatio();
    const QRect bar(
        pointer + (QPointF(window->topLeft()) / ratio).toPoint(), (QSizeF(window->size()) / ratio).toSize());
    // A bar is a strip; a window of another shape under the pointer is no host's.
    if (std::min(bar.width(), bar.height()) * kBarShape > std::max(bar.width(), bar.height()))
        return std::nullopt;
    return IconPanel { bar, isUpright(bar, screen->geometry()) };
}

void TrayStatusItem::popoverShown()
{
    lookAtPanelSoon();
}

void TrayStatusItem::lookAtPanelSoon()
{
    m_panelRereads = 0;
    m_panelSample.start(Timing::scaled(Timing::kTrayPanelSampleDelay));
}

void TrayStatusItem::forgetPanel()
{
    // A burst of signs of one change: the colour before the first of them.
    if (m_panelColor)
        m_panelBeforeChange = m_panelColor;
    m_panelColor.reset();
    lookAtPanelSoon();
}

TrayGlyph::Style TrayStatusItem::glyphStyle() const
{
    // What the X11 tray says does not hold for a StatusNotifierItem host's panel.
    if (m_onStatusNotifierHost)
        return TrayGlyph::style({ m_prefersDark, std::nullopt, std::nullopt });
    return TrayGlyph::style({ m_prefersDark, m_xembed.foreground(), m_panelColor });
}

void TrayStatusItem::showImage()
{
    m_notifierItem.setImage(image());
    // Until the bus has said whether a StatusNotifierItem host runs, no icon shows: never two.
    if (m_onStatusNotifierHost || !m_statusNotifierChecked)
        return;
    if (!m_tray)
        makeXEmbedIcon();
    QIcon icon(QPixmap::fromImage(image()));
    for (const QImage &sized : sizedImages())
        icon.addPixmap(QPixmap::fromImage(sized));
    m_tray->setIcon(icon);
    // Shown once it has an image. Shown, it stays shown: Qt puts it into an X11 tray host that
    // starts later or comes back.
    m_tray->show();
}

void TrayStatusItem::showToolTip()
{
    if (m_tray)
        m_tray->setToolTip(toolTip());
    m_notifierItem.setToolTip(toolTip());
}

void TrayStatusItem::scaleChanged(const QScreen &screen)
{
    if (!m_tray || screen.devicePixelRatio() == m_iconPixelRatio)
        return;
    m_tray.reset();
    showImage();
}

void TrayStatusItem::makeXEmbedIcon()
{
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        m_iconPixelRatio = screen->devicePixelRatio();
    m_tray = std::make_unique<QSystemTrayIcon>();
    m_tray->setToolTip(toolTip());
    connect(m_tray.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger)
            activate();
    });
}

void TrayStatusItem::readColorScheme()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    // A slot taking the variant itself does not connect: the message is read instead.
    bus.connect(kPortalService, kPortalPath, kSettingsInterface, QStringLiteral("SettingChanged"), this,
        SLOT(settingChanged(QDBusMessage)));
    QDBusMessage read
        = QDBusMessage::createMethodCall(kPortalService, kPortalPath, kSettingsInterface, QStringLiteral("Read"));
    read << kAppearance << kColorScheme;
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(read), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *call) {
        const QDBusPendingReply<QVariant> reply = *call;
        if (!reply.isError())
            applyColorScheme(unwrapped(reply.value()).toUInt());
        call->deleteLater();
    });
}

void TrayStatusItem::settingChanged(const QDBusMessage &message)
{
    const QVariantList arguments = message.arguments();
    if (arguments.size() == 3 && arguments.at(0).toString() == kAppearance
        && arguments.at(1).toString() == kColorScheme)
        applyColorScheme(unwrapped(arguments.at(2)).toUInt());
}

void TrayStatusItem::applyColorScheme(uint scheme)
{
    m_prefersDark = scheme == kPrefersDark ? std::optional(true)
        : scheme == kPrefersLight          ? std::optional(false)
                                           : std::nullopt;
    // A desktop that turns light or dark may turn its panel with it.
    forgetPanel();
    Q_EMIT glyphColorChanged();
    VLOG(QStringLiteral("设置门户的配色方案：%1")
             .arg(!m_prefersDark      ? QStringLiteral("无偏好")
                     : *m_prefersDark ? QStringLiteral("偏好深色")
                                      : QStringLiteral("偏好浅色")));
}

void TrayStatusItem::watchStatusNotifierHosts()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        m_statusNotifierChecked = true;
        reportPresence();
        return;
    }
    // Hosts get the icon through this item's own export: Qt's tray icon serves the X11 tray only.
    m_watcherOwner.setConnection(bus);
    m_watcherOwner.setWatchMode(QDBusServiceWatcher::WatchForOwnerChange);
    m_watcherOwner.addWatchedService(kWatcherService);
    connect(&m_watcherOwner, &QDBusServiceWatcher::serviceOwnerChanged, this,
        [this](const QString &, const QString &, const QString &newOwner) {
            // A new watcher knows no items.
            m_registeredWithWatcher = false;
            if (newOwner.isEmpty())
                setOnStatusNotifierHost(false);
            else
                checkStatusNotifierHost();
        });
    for (const QString &signal :
        { QStringLiteral("StatusNotifierHostRegistered"), QStringLiteral("StatusNotifierHostUnregistered") })
        bus.connect(kWatcherService, kWatcherPath, kWatcherService, signal, this, SLOT(hostsChanged()));
    checkStatusNotifierHost();
}

void TrayStatusItem::hostsChanged()
{
    checkStatusNotifierHost();
}

void TrayStatusItem::checkStatusNotifierHost()
{
    QDBusMessage get = QDBusMessage::createMethodCall(
        kWatcherService, kWatcherPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << kWatcherService << QStringLiteral("IsStatusNotifierHostRegistered");
    auto *watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(get), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *call) {
        call->deleteLater();
        const QDBusPendingReply<QVariant> reply = *call;
        if (reply.isError() || !unwrapped(reply.value()).toBool()) {
            setOnStatusNotifierHost(false);
            return;
        }
        // Once for each watcher: it would show the item as often as it was registered.
        if (m_registeredWithWatcher) {
            setOnStatusNotifierHost(true);
            return;
        }
        if (m_registering)
            return;
        m_registering = true;
        m_notifierItem.registerWithWatcher([this](bool taken) {
            m_registering = false;
            m_registeredWithWatcher = taken;
            setOnStatusNotifierHost(taken);
        });
    });
}

void TrayStatusItem::setOnStatusNotifierHost(bool onHost)
{
    m_statusNotifierChecked = true;
    if (onHost != m_onStatusNotifierHost) {
        m_onStatusNotifierHost = onHost;
        // One icon at a time: the X11 tray's goes while the host shows this one, and is made anew
        // when the host goes.
        if (onHost)
            m_tray.reset();
        // Another panel, perhaps: what was read of the last one no longer holds.
        lookAtPanelSoon();
        Q_EMIT glyphColorChanged();
    }
    if (!onHost && !image().isNull() && !m_tray)
        showImage();
    reportPresence();
}

void TrayStatusItem::samplePanel()
{
    m_xembed.refresh();
    if (m_xembed.foreground())
        return;
    // The tray shows its panel through the icon's clear pixels as the panel was when the icon was
    // last drawn: a see-through tray that draws a new wallpaper after the icon keeps showing the old
    // one there, and says nothing when it draws. What shows is read, the icon drawn again and read
    // once more.
    const std::optional<QColor> shown = readPanel();
    if (QWidget *icon = xembedIconWidget(); icon && icon->isVisible())
        icon->repaint();
    const std::optional<QColor> now = readPanel();
    // Two readings that differ: the panel changed after the icon was drawn, and may still be
    // changing. The same colour as before a change: the panel may not have drawn the change yet.
    // Neither settles the colour until the panel has had a while longer, each look later than the
    // last.
    const bool changing = now != shown;
    const bool notYetDrawn = m_panelBeforeChange && now == m_panelBeforeChange;
    if ((changing || notYetDrawn) && m_panelRereads < Timing::kTrayPanelRereads) {
        ++m_panelRereads;
        m_panelSample.start(Timing::scaled(Timing::kTrayPanelSampleDelay) * (1 << m_panelRereads));
        setPanelColor(std::nullopt);
        return;
    }
    m_panelBeforeChange.reset();
    setPanelColor(changing ? std::nullopt : now);
}

void TrayStatusItem::setPanelColor(const std::optional<QColor> &color)
{
    if (color == m_panelColor)
        return;
    m_panelColor = color;
    Q_EMIT glyphColorChanged();
}

std::optional<QColor> TrayStatusItem::readPanel() const
{
    // Whatever the portal prefers: the panel's colour is what the glyph stands out from. Where it
    // cannot be read, it is not known.
    const QRect icon = m_tray ? m_tray->geometry() : QRect();
    QScreen *screen = icon.isEmpty() ? nullptr : QGuiApplication::screenAt(icon.center());
    if (!screen)
        return std::nullopt;
    // The tray shows its panel through the icon's transparent pixels, and only there: some trays are
    // no larger than their icons.
    const QRect local = icon.translated(-screen->geometry().topLeft());
    const QImage shot = screen->grabWindow(0, local.x(), local.y(), local.width(), local.height()).toImage();
    return TrayGlyph::backgroundColor(shot, drawnIcon(m_tray->icon(), shot.size()));
}

TrayStatusItem::TrayPresence TrayStatusItem::presence() const
{
    if (!m_statusNotifierChecked)
        return TrayPresence::unknown;
    if (m_onStatusNotifierHost)
        return TrayPresence::statusNotifierHost;
    return m_xembed.hasManager() ? TrayPresence::xembed : TrayPresence::missing;
}

void TrayStatusItem::reportPresence()
{
    const TrayPresence now = presence();
    if (now == m_presence)
        return;
    const TrayPresence before = std::exchange(m_presence, now);
    if (before == TrayPresence::unknown) {
        if (now == TrayPresence::missing)
            VLOG(QStringLiteral("系统托盘不可用：菜单栏图标无法显示，也无法打开弹窗；请启动系统托盘（XEmbed 托盘或 "
                                "StatusNotifierItem 宿主），图标会随即出现，无需重启 Verdane"));
    } else if (now == TrayPresence::missing) {
        VLOG(QStringLiteral(
            "系统托盘已退出：菜单栏图标无法显示，也无法打开弹窗；系统托盘再次启动后图标会随即出现，无需重启 "
            "Verdane"));
    } else if (before == TrayPresence::missing) {
        VLOG(QStringLiteral("系统托盘已可用：菜单栏图标已显示"));
    } else if (now == TrayPresence::xembed) {
        VLOG(QStringLiteral("StatusNotifierItem 宿主已退出：菜单栏图标改在 XEmbed 托盘中显示"));
    } else {
        VLOG(QStringLiteral("StatusNotifierItem 宿主已启动：菜单栏图标改在该宿主中显示"));
    }
}
