// The application on a real X desktop: Xvfb with a tray host (trayer or tint2 for the X11 tray,
// gtk-sni-tray-standalone with its watcher for StatusNotifierItem) and the openbox window manager. Every step leaves a picture of the screen in the test's output folder
// (desktop-smoke/ beside the test programs).
#include "FakeServer.h"
#include "MachineSetup.h"
#include "MenuBar/DesignSystem/MBColor.h"
#include "PrivateBus.h"
#include "TestEnvironment.h"
#include "platform/TrayGlyph.h"
#include "platform/UserDefaults.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QImage>
#include <QJsonArray>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <array>
#include <cmath>
#include <csignal>
#include <sys/prctl.h>

namespace {

// Generous: the application runs under the sanitizers, maybe beside a busy build.
constexpr int kWaitMs = 90000;
// One call of an outside program (xprop, xdotool, a screenshot): it answers in well under a
// second, so one that takes this long is stuck and is ended.
constexpr int kCallMs = 20000;
// A whole row, every wait of it together.
constexpr int kRowMs = 8 * 60 * 1000;
constexpr int kPanelHeight = 28;
// One monitor; a second one stands to its right.
const QRect kScreen(0, 0, 1440, 900);
// The popover is this wide.
constexpr int kPopoverWidth = 400;
// The click rule of the status item swallows a click this soon after the popover closed.
constexpr int kClickRuleMs = 400;
// A tray host that lags draws a change this long after it happened.
constexpr int kPanelLagMs = 100;

const QString kPortalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kSettingsInterface = QStringLiteral("org.freedesktop.portal.Settings");

QString outputFolder(const QString &name)
{
    const QString path = QStringLiteral(VERDANE_TEST_BINARY_DIR "/desktop-smoke/") + name;
    QDir(path).removeRecursively();
    QDir().mkpath(path);
    return path;
}

// A process of the test's that dies with it, whatever ends the test.
void tieToTest(QProcess &process)
{
    process.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGKILL); });
}

void stop(QProcess &process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished(10000);
    }
}

int luminance(const QColor &color)
{
    return qGray(color.rgb());
}

// An X11 tray beside a StatusNotifierItem host: none, one that runs from the start, or one that
// starts once the host has gone.
enum class X11Tray { none, running, afterHost };

} // namespace

Q_DECLARE_METATYPE(X11Tray)

// The settings portal of a desktop with a colour scheme of its choice.
class FakeSettingsPortal : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")

public:
    // `scheme`: 1 prefers dark, 2 prefers light.
    FakeSettingsPortal(QDBusConnection bus, uint scheme)
        : m_bus(bus)
        , m_scheme(scheme)
    { }

    bool publish()
    {
        return m_bus.registerObject(kPortalPath, this, QDBusConnection::ExportAllSlots)
            && m_bus.registerService(kPortalService);
    }

    void setColorScheme(uint scheme)
    {
        m_scheme = scheme;
        QDBusMessage changed
            = QDBusMessage::createSignal(kPortalPath, kSettingsInterface, QStringLiteral("SettingChanged"));
        changed << QStringLiteral("org.freedesktop.appearance") << QStringLiteral("color-scheme")
                << QVariant::fromValue(QDBusVariant(m_scheme));
        m_bus.send(changed);
    }

public Q_SLOTS:
    // The portal's answer wraps the value twice.
    QDBusVariant Read(const QString &, const QString &)
    {
        return QDBusVariant(QVariant::fromValue(QDBusVariant(m_scheme)));
    }

private:
    QDBusConnection m_bus;
    uint m_scheme;
};

// An X display with a window manager, a tray host when asked, and the application.
class Desktop
{
public:
    enum class Edge { top, bottom, left, right };

    explicit Desktop(const QString &folder)
        : m_folder(folder)
    { }

    ~Desktop()
    {
        for (QProcess *process :
            { &m_app, &m_tray, &m_sniHost, &m_sniWatcher, &m_settings, &m_windowManager, &m_server })
            stop(*process);
    }

    // Why the desktop can no longer be waited on: a program of it that ended on its own (with what it
    // printed), or the row's time that ran out. Empty while all is well.
    QString failure()
    {
        const std::pair<QProcess *, const char *> programs[] = { { &m_server, "Xvfb" }, { &m_windowManager, "openbox" },
            { &m_tray, "the tray host" }, { &m_sniWatcher, "status-notifier-watcher" },
            { &m_sniHost, "gtk-sni-tray-standalone" }, { &m_settings, "XSettingsManager" } };
        for (const auto &[process, name] : programs) {
            if (!m_expected.contains(process) || process->state() != QProcess::NotRunning)
                continue;
            return QStringLiteral("%1 ended (exit status %2, code %3):\n%4")
                .arg(QString::fromLatin1(name))
                .arg(int(process->exitStatus()))
                .arg(process->exitCode())
                .arg(QString::fromUtf8(process->readAll()).right(4000));
        }
        if (m_rowDeadline.hasExpired())
            return QStringLiteral("the row took more than %1 s").arg(kRowMs / 1000);
        return {};
    }

    // Xvfb picks a free display number itself and names it on its standard output. Its one screen
    // spans `monitors` monitors side by side, each of kScreen's size.
    bool start(int monitors = 1)
    {
        QList<QRect> areas;
        for (int i = 0; i < monitors; ++i)
            areas.append(monitor(i));
        return start(areas);
    }

    // One screen over `monitors`, which xrandr makes of it when there are several.
    bool start(const QList<QRect> &monitors)
    {
        m_monitors = monitors;
        QRect screen;
        for (const QRect &area : monitors)
            screen |= area;
        tieToTest(m_server);
        m_server.start(QStringLiteral("Xvfb"),
            { QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"), QStringLiteral("0"),
                QStringLiteral("%1x%2x24").arg(screen.width()).arg(screen.height()),
                QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                // Without it the server resets whenever its last client leaves: between two polls,
                // under a window manager still connecting.
                QStringLiteral("-noreset") });
        while (!m_server.canReadLine() && m_server.waitForReadyRead(kWaitMs)) { }
        const QByteArray number = m_server.readLine().trimmed();
        if (number.isEmpty())
            return false;
        m_display = QStringLiteral(":") + QString::fromLatin1(number);
        m_server.setReadChannel(QProcess::StandardError);
        m_expected.insert(&m_server);
        if (monitors.size() > 1 && !splitIntoMonitors())
            return false;
        launch(m_windowManager, QStringLiteral("openbox"), { QStringLiteral("--sm-disable") });
        return m_windowManager.waitForStarted(kWaitMs);
    }

    static QRect monitor(int index) { return kScreen.translated(index * kScreen.width(), 0); }

    bool hasWindowManager() const
    {
        return run(QStringLiteral("xprop"), { QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK") })
            .contains("window id");
    }

    // A panel of `color` at `edge` of monitor `monitor`; `reserved` keeps windows off it (a strut),
    // as most panels do.
    void startTray(Edge edge, const QColor &color, const QString &align = QStringLiteral("right"), bool reserved = true,
        int monitor = 0)
    {
        startTrayer(edge, align, reserved, monitor,
            { QStringLiteral("--alpha"), QStringLiteral("0"), QStringLiteral("--tint"),
                QStringLiteral("0x") + color.name().mid(1) });
    }

    // Trayer at the top right with no tint: the wallpaper shows through it as it is.
    void startSeeThroughTray()
    {
        startTrayer(Edge::top, QStringLiteral("right"), true, 0, { QStringLiteral("--alpha"), QStringLiteral("255") });
    }

    // The tray host's process stops where it is, as on a machine too busy to run it, and goes on.
    void pauseTray() const { ::kill(pid_t(m_tray.processId()), SIGSTOP); }
    void resumeTray() const { ::kill(pid_t(m_tray.processId()), SIGCONT); }

    void stopTray()
    {
        m_expected.remove(&m_tray);
        stop(m_tray);
    }

    // A tint2 panel of `color` at the top with only its system tray; below an `opacity` of 100
    // percent the wallpaper shows through it.
    void startTint2(const QColor &color, int opacity = 100)
    {
        m_edge = m_trayEdge = Edge::top;
        m_monitor = m_trayMonitor = 0;
        QFile config(m_bin.filePath(QStringLiteral("tint2rc")));
        config.open(QIODevice::WriteOnly);
        config.write("rounded = 0\nborder_width = 0\nbackground_color = " + color.name().toLatin1() + " "
            + QByteArray::number(opacity)
            + "\nborder_color = #000000 0\n"
              "panel_items = S\npanel_position = top right horizontal\npanel_size = 100% "
            + QByteArray::number(kPanelHeight)
            + "\npanel_margin = 0 0\npanel_padding = 4 0 4\npanel_background_id = 1\npanel_dock = 0\n"
              "strut_policy = follow_size\npanel_layer = top\nsystray_padding = 4 2 4\nsystray_background_id = 0\n"
              "systray_icon_size = 22\n");
        config.close();
        launch(m_tray, QStringLiteral("tint2"), { QStringLiteral("-c"), config.fileName() });
    }

    // A StatusNotifierItem host: the watcher on the bus, then gtk-sni-tray-standalone's bar of
    // `color` at `edge` of monitor `monitor`.
    void startStatusNotifierHost(const QColor &color, Edge edge = Edge::top, int monitor = 0)
    {
        m_edge = edge;
        m_monitor = monitor;
        launch(m_sniWatcher, QStringLiteral("status-notifier-watcher"), {});
        launch(m_sniHost, QStringLiteral("gtk-sni-tray-standalone"),
            { QString::fromLatin1(std::array { "--top", "--bottom", "--left", "--right" }.at(int(edge))),
                QStringLiteral("--end"), QStringLiteral("--monitor"), QString::number(monitor),
                QStringLiteral("--size"), QString::number(kPanelHeight), QStringLiteral("--color"), color.name() });
    }

    // The StatusNotifierItem host and its watcher end, as when their desktop's panel ends; the X11
    // tray's panel is the one in view again.
    void stopStatusNotifierHost()
    {
        for (QProcess *process : { &m_sniHost, &m_sniWatcher }) {
            m_expected.remove(process);
            stop(*process);
        }
        m_edge = m_trayEdge;
        m_monitor = m_trayMonitor;
    }

    // tint2 asks its icons for `color` (_NET_SYSTEM_TRAY_COLORS on its tray window, which it
    // names in its output).
    bool setTrayForeground(const QColor &color)
    {
        m_trayOutput += QString::fromUtf8(m_tray.readAll());
        const QRegularExpressionMatch window
            = QRegularExpression(QStringLiteral("systray window (\\d+)")).match(m_trayOutput);
        if (!window.hasMatch())
            return false;
        QStringList channels;
        for (int i = 0; i < 4; ++i) {
            channels << QString::number(color.red() * 257) << QString::number(color.green() * 257)
                     << QString::number(color.blue() * 257);
        }
        run(QStringLiteral("xprop"),
            { QStringLiteral("-id"), window.captured(1), QStringLiteral("-f"), QStringLiteral("_NET_SYSTEM_TRAY_COLORS"),
                QStringLiteral("32c"), QStringLiteral("-set"), QStringLiteral("_NET_SYSTEM_TRAY_COLORS"),
                channels.join(QLatin1Char(',')) });
        return true;
    }

    // The wallpaper: upright stripes `width` pixels wide, of `colors` in turn from the left edge.
    void setStripedWallpaper(int width, const QList<QColor> &colors) const
    {
        QStringList arguments { QString::number(width) };
        for (const QColor &color : colors)
            arguments.append(color.name());
        run(QStringLiteral(VERDANE_TEST_BINARY_DIR "/StripedWallpaper"), arguments);
    }

    // The desktop's settings daemon, serving the screen's resolution (Xft/DPI) through XSETTINGS;
    // dpiServed() tells when the server holds it.
    void startXSettings(int dpi)
    {
        launch(m_settings, QStringLiteral(VERDANE_TEST_BINARY_DIR "/XSettingsManager"), { QString::number(dpi) });
    }

    // The resolution changes while the applications run, as a desktop's scale setting changes it.
    void setDpi(int dpi) { m_settings.write(QByteArray::number(dpi) + '\n'); }

    bool dpiServed(int dpi)
    {
        m_settingsOutput += QString::fromUtf8(m_settings.readAll());
        return m_settingsOutput.contains(QStringLiteral("dpi %1\n").arg(dpi));
    }

    // A variable the application gets on top of the desktop's.
    void setAppVariable(const QString &name, const QString &value) { m_appVariables.insert(name, value); }

    // The bus the tray hosts and the application use.
    void setBus(const QString &address) { m_busAddress = address; }

    // The application's language follows the locale, e.g. "en_US.UTF-8"; the environment's when
    // none is set.
    void setLocale(const QString &locale) { m_locale = locale; }

    void startApp(const QStringList &arguments, const QString &busAddress)
    {
        m_busAddress = busAddress;
        QProcessEnvironment app = environment();
        if (!m_locale.isEmpty()) {
            for (const char *name : { "LANGUAGE", "LC_ALL", "LANG" })
                app.insert(QString::fromLatin1(name), m_locale);
        }
        for (auto variable = m_appVariables.cbegin(); variable != m_appVariables.cend(); ++variable)
            app.insert(variable.key(), variable.value());
        // Web pages go to a stand-in browser that notes them.
        app.insert(QStringLiteral("PATH"), m_bin.path() + QLatin1Char(':') + app.value(QStringLiteral("PATH")));
        QFile opener(m_bin.filePath(QStringLiteral("xdg-open")));
        opener.open(QIODevice::WriteOnly);
        opener.write("#!/bin/sh\necho \"$@\" >> \"" + QFile::encodeName(openedPagesFile()) + "\"\n");
        opener.close();
        opener.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // The X and font libraries keep what they allocate until the process ends.
        app.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0:abort_on_error=1"));
        tieToTest(m_app);
        m_app.setProcessEnvironment(app);
        m_app.setProcessChannelMode(QProcess::MergedChannels);
        m_app.start(QStringLiteral(VERDANE_APP_BINARY), arguments);
    }

    QProcess &app() { return m_app; }

    QString appOutput()
    {
        m_output += QString::fromUtf8(m_app.readAll());
        return m_output;
    }

    QString openedPages() const
    {
        QFile file(openedPagesFile());
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    // The application's mapped windows, in screen coordinates.
    QList<QRect> appWindows() const
    {
        QList<QRect> windows;
        const QString ids = run(QStringLiteral("xdotool"),
            { QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
                QString::number(m_app.processId()) });
        for (const QString &id : ids.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            const QRect rect = geometry(id);
            if (!rect.isEmpty() && !(rect.width() == 1 && rect.height() == 1))
                windows.append(rect);
        }
        return windows;
    }

    // The status icon: a small window of the application inside the panel.
    std::optional<QRect> icon() const
    {
        for (const QRect &window : appWindows()) {
            if (window.width() <= kPanelHeight && panel().contains(window))
                return window;
        }
        return std::nullopt;
    }

    std::optional<QRect> popover() const
    {
        for (const QRect &window : appWindows()) {
            if (window.width() == kPopoverWidth)
                return window;
        }
        return std::nullopt;
    }

    QRect panel() const
    {
        const QRect screen = m_monitors.value(m_monitor);
        switch (m_edge) {
        case Edge::top:
            return { screen.left(), screen.top(), screen.width(), kPanelHeight };
        case Edge::bottom:
            return { screen.left(), screen.bottom() + 1 - kPanelHeight, screen.width(), kPanelHeight };
        case Edge::left:
            return { screen.left(), screen.top(), kPanelHeight, screen.height() };
        case Edge::right:
            return { screen.right() + 1 - kPanelHeight, screen.top(), kPanelHeight, screen.height() };
        }
        return {};
    }

    void click(const QPoint &point) const
    {
        run(QStringLiteral("xdotool"), pointerMove(point) << QStringLiteral("click") << QStringLiteral("1"));
    }

    void pointTo(const QPoint &point) const { run(QStringLiteral("xdotool"), pointerMove(point)); }

    void key(const QString &name) const { run(QStringLiteral("xdotool"), { QStringLiteral("key"), name }); }

    // Holds the key down for `seconds`, the X server repeating it as it does for a user.
    void holdKey(const QString &name, double seconds) const
    {
        run(QStringLiteral("xdotool"),
            { QStringLiteral("keydown"), name, QStringLiteral("sleep"), QString::number(seconds),
                QStringLiteral("keyup"), name });
    }

    void keyDown(const QString &name) const { run(QStringLiteral("xdotool"), { QStringLiteral("keydown"), name }); }

    void keyUp(const QString &name) const { run(QStringLiteral("xdotool"), { QStringLiteral("keyup"), name }); }

    // Starts KeyWatch, which writes a line for each key press and release the X server takes,
    // its own repeats of a held key included.
    void watchKeys(QProcess &watch) const
    {
        tieToTest(watch);
        watch.setProcessEnvironment(environment());
        watch.start(QStringLiteral(VERDANE_TEST_BINARY_DIR "/KeyWatch"));
    }

    // A picture of the screen, kept in the output folder under `name`.
    QImage screenshot(const QString &name) const
    {
        const QString path = m_folder + QLatin1Char('/') + name + QStringLiteral(".png");
        QProcessEnvironment grab = environment();
        grab.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        grab.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
        run(QStringLiteral(VERDANE_TEST_BINARY_DIR "/ScreenGrab"), { path }, grab);
        return QImage(path);
    }

private:
    QProcessEnvironment environment() const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DISPLAY"), m_display);
        environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
        environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
        if (!m_busAddress.isEmpty())
            environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_busAddress);
        return environment;
    }

    QString run(const QString &program, const QStringList &arguments) const
    {
        return run(program, arguments, environment());
    }

    // A program of the desktop, which must keep running until the test stops it; what it prints is
    // kept for the failure that says it ended.
    void launch(QProcess &process, const QString &program, const QStringList &arguments)
    {
        tieToTest(process);
        process.setProcessEnvironment(environment());
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(program, arguments);
        m_expected.insert(&process);
    }

    static QString run(const QString &program, const QStringList &arguments, const QProcessEnvironment &environment)
    {
        QProcess process;
        tieToTest(process);
        process.setProcessEnvironment(environment);
        process.start(program, arguments);
        if (!process.waitForFinished(kCallMs)) {
            process.kill();
            process.waitForFinished(kCallMs);
        }
        return QString::fromUtf8(process.readAllStandardOutput());
    }

    // Trayer of kPanelHeight with room for its icons, its look given by `look`.
    void startTrayer(Edge edge, const QString &align, bool reserved, int monitor, const QStringList &look)
    {
        m_edge = m_trayEdge = edge;
        m_monitor = m_trayMonitor = monitor;
        launch(m_tray, QStringLiteral("trayer"),
            QStringList { QStringLiteral("--monitor"), QString::number(monitor), QStringLiteral("--edge"),
                QString::fromLatin1(std::array { "top", "bottom", "left", "right" }.at(int(edge))),
                QStringLiteral("--align"), align, QStringLiteral("--widthtype"), QStringLiteral("request"),
                QStringLiteral("--height"), QString::number(kPanelHeight), QStringLiteral("--transparent"),
                QStringLiteral("true"), QStringLiteral("--SetDockType"), QStringLiteral("true"),
                QStringLiteral("--SetPartialStrut"), reserved ? QStringLiteral("true") : QStringLiteral("false") }
                + look);
    }

    static QStringList pointerMove(const QPoint &point)
    {
        return { QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(point.x()),
            QString::number(point.y()) };
    }

    QRect geometry(const QString &id) const
    {
        const QString shell
            = run(QStringLiteral("xdotool"), { QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), id });
        QHash<QString, int> values;
        for (const QString &line : shell.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            const qsizetype equals = line.indexOf(QLatin1Char('='));
            values.insert(line.left(equals), line.mid(equals + 1).toInt());
        }
        return { values.value(QStringLiteral("X")), values.value(QStringLiteral("Y")),
            values.value(QStringLiteral("WIDTH")), values.value(QStringLiteral("HEIGHT")) };
    }

    QString openedPagesFile() const { return m_bin.filePath(QStringLiteral("opened-pages")); }

    // RandR monitors over the one screen, as outputs would make them.
    bool splitIntoMonitors() const
    {
        for (int i = 0; i < m_monitors.size(); ++i) {
            const QRect area = m_monitors.at(i);
            const QString geometry = QStringLiteral("%1/380x%2/238+%3+%4")
                                         .arg(area.width())
                                         .arg(area.height())
                                         .arg(area.x())
                                         .arg(area.y());
            // The first takes over the screen's own output and replaces its monitor.
            run(QStringLiteral("xrandr"),
                { QStringLiteral("--setmonitor"), QStringLiteral("monitor-%1").arg(i), geometry,
                    i == 0 ? QStringLiteral("screen") : QStringLiteral("none") });
        }
        return run(QStringLiteral("xrandr"), { QStringLiteral("--listmonitors") })
            .startsWith(QStringLiteral("Monitors: %1\n").arg(m_monitors.size()));
    }

    QString m_folder;
    QString m_display;
    QList<QRect> m_monitors;
    // The panel in view, and the X11 tray's: their edges and monitors.
    Edge m_edge = Edge::top;
    Edge m_trayEdge = Edge::top;
    int m_monitor = 0;
    int m_trayMonitor = 0;
    QProcess m_server;
    QProcess m_windowManager;
    QProcess m_tray;
    QString m_trayOutput;
    QProcess m_sniWatcher;
    QProcess m_sniHost;
    QProcess m_settings;
    QString m_settingsOutput;
    QProcess m_app;
    QString m_busAddress;
    QString m_locale;
    QMap<QString, QString> m_appVariables;
    QString m_output;
    QTemporaryDir m_bin;
    QSet<const QProcess *> m_expected; // started, and not stopped by the test
    QDeadlineTimer m_rowDeadline { kRowMs };
};

// Waits for `expr` on `desktop`, and fails at once when the desktop itself has failed.
#define DESKTOP_TRY(desktop, expr)                                                                                    \
    do {                                                                                                              \
        QTRY_VERIFY_WITH_TIMEOUT((expr) || !(desktop).failure().isEmpty(), kWaitMs);                                  \
        const QString desktopFailure = (desktop).failure();                                                           \
        QVERIFY2(desktopFailure.isEmpty(), qPrintable(desktopFailure));                                               \
    } while (false)

namespace {

// The panel's colour, away from its icons at the right end.
QColor panelColor(const QImage &screen, const QRect &panel)
{
    return screen.pixelColor(panel.left() + 2, panel.center().y());
}

// How far the glyph stands out from what lies beneath it: the mean contrast ratio of the icon's
// pixels that differ from `beneath` them, 1 where none does or the picture does not show the icon.
qreal glyphContrast(const QImage &screen, const QRect &icon, const std::function<QColor(int x)> &beneath)
{
    if (!screen.rect().contains(icon))
        return 1;
    qreal sum = 0;
    int pixels = 0;
    for (int y = icon.top(); y <= icon.bottom(); ++y) {
        for (int x = icon.left(); x <= icon.right(); ++x) {
            const QColor pixel = screen.pixelColor(x, y);
            if (pixel == beneath(x))
                continue;
            sum += TrayGlyph::contrast(pixel, beneath(x));
            ++pixels;
        }
    }
    return pixels == 0 ? 1 : sum / pixels;
}

// The glyph on a panel of one colour.
qreal glyphContrast(const QImage &screen, const QRect &icon, const QColor &panel)
{
    return glyphContrast(screen, icon, [&panel](int) { return panel; });
}

// The glyph of `icon` on the panel around it (its corner pixel).
qreal glyphContrast(const QImage &screen, const QRect &icon)
{
    return glyphContrast(screen, icon, screen.pixelColor(icon.topLeft()));
}

// White or black, whichever stands out more from `panel`.
QColor betterTone(const QColor &panel)
{
    const QColor white(Qt::white);
    const QColor black(Qt::black);
    return TrayGlyph::contrast(white, panel) >= TrayGlyph::contrast(black, panel) ? white : black;
}

// The glyph of `icon` shows in the tone that stands out most from what the icon shows around it
// (its corner pixel), and no pixel of the icon lies more than halfway (in contrast) from that
// towards the other tone, where an outline would show; the tray's own rounding at the glyph's edges
// stays well short of that.
bool inOneTone(const QImage &screen, const QRect &icon)
{
    const QColor beneath = screen.pixelColor(icon.topLeft());
    const QColor tone = betterTone(beneath);
    const QColor other = tone == QColor(Qt::white) ? Qt::black : Qt::white;
    const qreal halfway = std::sqrt(TrayGlyph::contrast(other, beneath));
    bool showsTone = false;
    for (int y = icon.top(); y <= icon.bottom(); ++y) {
        for (int x = icon.left(); x <= icon.right(); ++x) {
            const QColor pixel = screen.pixelColor(x, y);
            if (TrayGlyph::contrast(pixel, tone) > TrayGlyph::contrast(beneath, tone)
                && TrayGlyph::contrast(pixel, beneath) > halfway)
                return false;
            showsTone = showsTone || pixel == tone;
        }
    }
    return showsTone;
}

// A wallpaper of upright stripes 7 pixels wide in these colours in turn, seen through a
// transparent panel; the `first` of them at the left edge of the screen.
constexpr int kStripeWidth = 7;
const QList<QColor> kStripeColors { Qt::black, Qt::white, Qt::red, Qt::blue, Qt::yellow, QColor(0x80, 0x80, 0x80),
    Qt::green };

struct Stripes
{
    int first;

    QList<QColor> colors() const { return kStripeColors.mid(first) + kStripeColors.first(first); }
    QColor at(int x) const { return kStripeColors.at((first + x / kStripeWidth) % kStripeColors.size()); }
};

// The panel shows the stripes of the wallpaper along its middle row, but for its icon.
bool showsStripes(const QImage &screen, const QRect &panel, const QRect &icon, const Stripes &stripes)
{
    for (int x = panel.left(); x <= panel.right(); ++x) {
        if (x >= icon.left() && x <= icon.right())
            continue;
        if (screen.pixelColor(x, panel.center().y()) != stripes.at(x))
            return false;
    }
    return true;
}

// The line the application logs once it has taken the portal's colour scheme.
QString schemeTaken(uint scheme)
{
    return scheme == 1 ? QStringLiteral("设置门户的配色方案：偏好深色") : QStringLiteral("设置门户的配色方案：偏好浅色");
}

// Where something other than the panel shows on it: the icons a StatusNotifierItem host drew, one
// rectangle for each, told apart by the bare panel between them.
QList<QRect> drawnOn(const QImage &screen, const QRect &panel)
{
    const QColor background = panelColor(screen, panel);
    QList<QRect> found;
    bool inIcon = false;
    for (int x = panel.left(); x <= panel.right(); ++x) {
        QRect column;
        for (int y = panel.top(); y <= panel.bottom(); ++y) {
            if (std::abs(luminance(screen.pixelColor(x, y)) - luminance(background)) > 48)
                column |= QRect(x, y, 1, 1);
        }
        if (!column.isEmpty() && inIcon)
            found.last() |= column;
        else if (!column.isEmpty())
            found.append(column);
        inIcon = !column.isEmpty();
    }
    return found;
}

QString describe(const QRect &rect)
{
    return QStringLiteral("%1,%2 %3x%4").arg(rect.x()).arg(rect.y()).arg(rect.width()).arg(rect.height());
}

// The popover's part of a picture of the screen, kept under `name`, when two pictures taken one
// after the other agree; null while it is not shown or still changes.
QImage settledPopoverShot(const Desktop &desktop, const QString &name)
{
    const std::optional<QRect> popover = desktop.popover();
    if (!popover)
        return {};
    const QImage first = desktop.screenshot(name).copy(*popover);
    return desktop.screenshot(name).copy(*popover) == first ? first : QImage();
}

// The popover at a screen scale of `scale`, where it is `scale` times as wide, in a picture of the
// screen kept under `name`; null while it is not shown.
QImage popoverShot(const Desktop &desktop, const QString &name, int scale)
{
    for (const QRect &window : desktop.appWindows()) {
        if (window.width() == kPopoverWidth * scale)
            return desktop.screenshot(name).copy(window);
    }
    return {};
}

// The glyph of the icon in `window` shows whole: it keeps clear of the window's edges, where a glyph
// drawn larger than its window is cut off.
bool glyphWhole(const QImage &screen, const QRect &window)
{
    if (!screen.rect().contains(window))
        return false;
    const QColor panel = screen.pixelColor(window.topLeft());
    QRect glyph;
    for (int y = window.top(); y <= window.bottom(); ++y) {
        for (int x = window.left(); x <= window.right(); ++x) {
            if (screen.pixelColor(x, y) != panel)
                glyph |= QRect(x, y, 1, 1);
        }
    }
    return !glyph.isEmpty() && window.adjusted(1, 1, -1, -1).contains(glyph);
}

// The share of a picture of the popover left black: where its window shows the black wallpaper
// beneath it, not drawn.
qreal undrawnShare(const QImage &popover)
{
    const QImage picture = popover.convertToFormat(QImage::Format_RGB32);
    qsizetype black = 0;
    for (int y = 0; y < picture.height(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(picture.constScanLine(y));
        black += std::count(line, line + picture.width(), qRgb(0, 0, 0));
    }
    return qreal(black) / (qreal(picture.width()) * picture.height());
}

// A panel over the popover dims its tab bar.
bool dimmed(const QImage &popover, const QColor &tabBar)
{
    return !popover.isNull() && popover.pixelColor(300, 2).lightness() < tabBar.lightness() - 20;
}

// The first share's delete button in a picture of the popover: the topmost red text at the right
// end of the rows.
std::optional<QRect> deleteButton(const QImage &popover)
{
    constexpr int kRowPadding = 12;
    constexpr int kButtonsWidth = 90;
    constexpr int kButtonHeight = 24;
    constexpr int kTabBarHeight = 42;
    QRect found;
    for (int y = kTabBarHeight; y < popover.height(); ++y) {
        if (!found.isEmpty() && y > found.top() + kButtonHeight)
            break;
        for (int x = popover.width() - kButtonsWidth; x < popover.width() - kRowPadding; ++x) {
            const QColor pixel = popover.pixelColor(x, y);
            if (pixel.red() > 170 && pixel.green() < 110 && pixel.blue() < 100)
                found |= QRect(x, y, 1, 1);
        }
    }
    return found.isEmpty() ? std::nullopt : std::optional(found);
}

// The focus ring in a picture of the popover: where its dark band shows; empty without a ring.
QRect focusRing(const QImage &popover)
{
    const QImage picture = popover.convertToFormat(QImage::Format_RGB32);
    const QRgb band = MBColor::focusRing().rgb();
    QRect found;
    for (int y = 0; y < picture.height(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(picture.constScanLine(y));
        for (int x = 0; x < picture.width(); ++x) {
            if (line[x] == band)
                found |= QRect(x, y, 1, 1);
        }
    }
    return found;
}

// The ring in a picture of the popover, kept under `name` (an empty rectangle for none); nothing
// while the popover is not shown.
std::optional<QRect> ringShown(const Desktop &desktop, const QString &name)
{
    const std::optional<QRect> popover = desktop.popover();
    if (!popover)
        return std::nullopt;
    return focusRing(desktop.screenshot(name).copy(*popover));
}

// The ring round `next` comes after the one round `previous` in reading order: on the same row
// further right, or lower down. Rings of neighbours may overlap.
bool readsAfter(const QRect &previous, const QRect &next)
{
    const bool sameRow = next.top() <= previous.bottom() && previous.top() <= next.bottom();
    return sameRow ? next.center().x() > previous.center().x() : next.top() > previous.top();
}

// The right end of the selected tab in a picture of the popover, where its green underline ends.
int selectedTabEnd(const QImage &popover)
{
    constexpr int kUnderlineY = 41;
    int x = 0;
    while (x < popover.width() && popover.pixelColor(x, kUnderlineY) == MBColor::primaryGreen())
        ++x;
    return x;
}

// A busy loop on every core while it lasts.
class BusyLoops
{
public:
    BusyLoops()
    {
        for (int core = 0; core < QThread::idealThreadCount(); ++core) {
            auto &loop = m_loops.emplace_back(std::make_unique<QProcess>());
            tieToTest(*loop);
            loop->start(QStringLiteral("sh"), { QStringLiteral("-c"), QStringLiteral("while :; do :; done") });
        }
    }

    ~BusyLoops()
    {
        for (const auto &loop : m_loops)
            stop(*loop);
    }

private:
    std::vector<std::unique_ptr<QProcess>> m_loops;
};

// Environment variables for what the test starts next, put back as they were when it goes.
class ScopedEnvironment
{
public:
    explicit ScopedEnvironment(const QMap<QString, QString> &values)
    {
        for (auto it = values.cbegin(); it != values.cend(); ++it) {
            const QByteArray name = it.key().toUtf8();
            m_before.insert(name,
                qEnvironmentVariableIsSet(name.constData()) ? std::optional(qgetenv(name.constData())) : std::nullopt);
            qputenv(name.constData(), it.value().toUtf8());
        }
    }

    ~ScopedEnvironment()
    {
        for (auto it = m_before.cbegin(); it != m_before.cend(); ++it) {
            if (it.value())
                qputenv(it.key().constData(), *it.value());
            else
                qunsetenv(it.key().constData());
        }
    }

private:
    QMap<QByteArray, std::optional<QByteArray>> m_before;
};

// A home of its own under `root` in which a user of `server` is logged in, automatic sync off, in
// step with the server: the application started while it lasts runs there.
std::unique_ptr<ScopedEnvironment> loggedInHome(FakeServer &server, const QString &root)
{
    const QString config = root + QStringLiteral("/.config");
    QDir().mkpath(config);
    server.addSession(QStringLiteral("account"), QStringLiteral("desktop-token"));
    const QString bookmarks = MachineSetup::bookmarkFilePath(root);
    MachineSetup::writeBookmarkFile(bookmarks, QStringLiteral("BookmarksBar[a] com.apple.ReadingList[]"));
    UserDefaults defaults(config + QStringLiteral("/Verdane/com.quelna.Verdane.plist"));
    MachineSetup::saveLogin(defaults, QStringLiteral("desktop-token"), bookmarks, false);
    defaults.setString(QStringLiteral("selectedRegion"), QStringLiteral("china_mainland"));
    defaults.synchronize();
    return std::make_unique<ScopedEnvironment>(
        QMap<QString, QString> { { QStringLiteral("HOME"), root }, { QStringLiteral("XDG_CONFIG_HOME"), config },
            { QStringLiteral("XDG_DATA_HOME"), root + QStringLiteral("/.local/share") },
            { QStringLiteral("XDG_CACHE_HOME"), root + QStringLiteral("/.cache") },
            { QStringLiteral("VERDANE_API_URL_CHINA_MAINLAND"), server.urlString() } });
}

// Starts the application, its user logged in, beside a dark panel at the top, opens its popover
// and Tabs `tabs` times, each Tab seen as the ring moving on; `ring` is where it ends.
void openAndTab(Desktop &desktop, const QString &busAddress, int tabs, std::optional<QRect> &ring)
{
    desktop.startTray(Desktop::Edge::top, QColor(0x20, 0x20, 0x20));
    desktop.startApp({ QStringLiteral("--no-update-check") }, busAddress);
    DESKTOP_TRY(desktop, desktop.icon());
    desktop.click(desktop.icon()->center());
    DESKTOP_TRY(desktop, (ring = ringShown(desktop, QStringLiteral("1-opened"))));
    for (int tab = 1; tab <= tabs; ++tab) {
        desktop.key(QStringLiteral("Tab"));
        const QRect previous = *ring;
        DESKTOP_TRY(desktop,
            (ring = ringShown(desktop, QStringLiteral("2-tab-%1").arg(tab))) && !ring->isEmpty() && *ring != previous);
    }
}

// Starts a dark panel at the top and the application on the preview's sample account, whose
// popover opens by itself on its shares; `shot` is the popover's first settled picture.
void openPreviewShares(Desktop &desktop, const QString &busAddress, QImage &shot)
{
    desktop.startTray(Desktop::Edge::top, QColor(0x20, 0x20, 0x20));
    desktop.startApp({ QStringLiteral("--menubar-preview=shares"), QStringLiteral("--no-update-check") }, busAddress);
    DESKTOP_TRY(desktop, deleteButton(shot = settledPopoverShot(desktop, QStringLiteral("1-shares"))));
}

// The point in a picture of the popover to click for its second tab: past the end of the first
// tab's underline, which shows that tab chosen.
QPoint secondTab(const QImage &popover)
{
    constexpr int kUnderlineRow = 41;
    constexpr int kTabMiddle = 20;
    constexpr int kIntoTheTab = 40;
    const QColor underline = popover.pixelColor(1, kUnderlineRow);
    int x = 1;
    while (x < popover.width() && popover.pixelColor(x, kUnderlineRow) == underline)
        ++x;
    return { x + kIntoTheTab, kTabMiddle };
}

// The height the popover last asked for, as its log line says; 0 before one.
int requestedHeight(const QString &output)
{
    const QRegularExpressionMatch last = QRegularExpression(
        QStringLiteral(".*\\[H\\] 改高度 → (\\d+)"), QRegularExpression::DotMatchesEverythingOption)
                                             .match(output);
    return last.hasMatch() ? last.captured(1).toInt() : 0;
}

// A user logged in to `server` in a home of `home` the application gets as its own, with
// `shares` shares there.
void logIn(Desktop &desktop, FakeServer &server, const QString &home, int shares)
{
    const QString token = QStringLiteral("desktop-token");
    server.addSession(QStringLiteral("account"), token);
    QJsonArray list;
    for (int i = 0; i < shares; ++i) {
        list.append(QJsonObject { { "shareId", QStringLiteral("share%1").arg(i) },
            { "title", QStringLiteral("Share %1").arg(i + 1) }, { "bookmarkCount", 10 + i } });
    }
    server.setReply("1030", FakeServer::Reply::ok({ { "shares", list } }));
    const QString bookmarks = MachineSetup::bookmarkFilePath(home);
    MachineSetup::writeBookmarkFile(bookmarks, QStringLiteral("BookmarksBar[a] com.apple.ReadingList[]"));
    const QString config = home + QStringLiteral("/.config");
    UserDefaults defaults(config + QStringLiteral("/Verdane/com.quelna.Verdane.plist"));
    MachineSetup::saveLogin(defaults, token, bookmarks, true);
    desktop.setAppVariable(QStringLiteral("HOME"), home);
    desktop.setAppVariable(QStringLiteral("XDG_CONFIG_HOME"), config);
    desktop.setAppVariable(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
    desktop.setAppVariable(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/.cache"));
    for (const char *api : { "VERDANE_API_URL_CHINA_MAINLAND", "VERDANE_API_URL_INTERNATIONAL" })
        desktop.setAppVariable(QString::fromLatin1(api), server.urlString());
}

} // namespace

class TestDesktopSmoke : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void popover_onScreenForThePanel_data()
    {
        QTest::addColumn<bool>("top");
        QTest::addColumn<QColor>("panelColor");
        // The settings portal's colour scheme at the start (1 dark, 2 light), which turns to the
        // other and back while the application runs; 0 for no portal, and the tray host comes back.
        QTest::addColumn<uint>("portalScheme");
        QTest::addColumn<bool>("trayHostLate");
        const QColor dark(0x20, 0x20, 0x20);
        const QColor light(0xe8, 0xe8, 0xe8);
        QTest::newRow("top, dark panel, portal dark then light, tray host starts after the app")
            << true << dark << 1u << true;
        QTest::newRow("bottom, light panel, palette, tray host comes back") << false << light << 0u << false;
        QTest::newRow("top, light panel, portal dark then light") << true << light << 1u << false;
        QTest::newRow("bottom, dark panel, portal light then dark") << false << dark << 2u << false;
    }

    void popover_onScreenForThePanel()
    {
        QFETCH(bool, top);
        QFETCH(QColor, panelColor);
        QFETCH(uint, portalScheme);
        QFETCH(bool, trayHostLate);
        const Desktop::Edge edge = top ? Desktop::Edge::top : Desktop::Edge::bottom;
        Desktop desktop(outputFolder(QStringLiteral("%1-%2-portal%3")
                .arg(top ? QStringLiteral("top") : QStringLiteral("bottom"),
                    luminance(panelColor) < 128 ? QStringLiteral("dark") : QStringLiteral("light"))
                .arg(portalScheme)));
        QVERIFY2(desktop.start(), "Xvfb and openbox (scripts/install-deps.sh installs them)");
        DESKTOP_TRY(desktop, desktop.hasWindowManager());
        PrivateBus bus;
        QVERIFY(bus.isRunning());
        FakeSettingsPortal portal(bus.connect(QStringLiteral("portal")), portalScheme);
        if (portalScheme != 0)
            QVERIFY(portal.publish());

        if (!trayHostLate)
            desktop.startTray(edge, panelColor);
        desktop.startApp({ QStringLiteral("--no-update-check") }, bus.address());
        if (trayHostLate) {
            DESKTOP_TRY(desktop,
                desktop.appOutput().contains(QStringLiteral("[MenuBar] 菜单栏外壳已启动")));
            desktop.startTray(edge, panelColor);
        }
        DESKTOP_TRY(desktop, desktop.icon());
        const QRect icon = *desktop.icon();
        // The glyph stands out from the panel, whatever the portal prefers.
        QImage shot;
        DESKTOP_TRY(desktop, glyphContrast(shot = desktop.screenshot(QStringLiteral("1-icon")), icon) >= 3.0);
        QCOMPARE(luminance(shot.pixelColor(icon.topLeft())) < 128, luminance(panelColor) < 128);
        QVERIFY2(!desktop.appOutput().contains(QStringLiteral("No Icon set")), qPrintable(desktop.appOutput()));

        // A click opens the popover wholly on the screen, below a panel at the top and above one
        // at the bottom.
        desktop.click(icon.center());
        DESKTOP_TRY(desktop, desktop.popover());
        const QRect popover = *desktop.popover();
        desktop.screenshot(QStringLiteral("2-popover"));
        QVERIFY2(kScreen.contains(popover),
            qPrintable(QStringLiteral("%1,%2 %3x%4")
                           .arg(popover.x())
                           .arg(popover.y())
                           .arg(popover.width())
                           .arg(popover.height())));
        QVERIFY(!popover.intersects(desktop.panel()));
        QVERIFY(top ? popover.top() > icon.bottom() : popover.bottom() < icon.top());

        // A second click closes it, and so does Escape.
        desktop.click(icon.center());
        DESKTOP_TRY(desktop, !desktop.popover());
        desktop.screenshot(QStringLiteral("3-closed-by-click"));
        QTest::qWait(kClickRuleMs);
        desktop.click(icon.center());
        DESKTOP_TRY(desktop, desktop.popover());
        desktop.key(QStringLiteral("Escape"));
        DESKTOP_TRY(desktop, !desktop.popover());
        desktop.screenshot(QStringLiteral("4-closed-by-escape"));

        if (portalScheme != 0) {
            // The windows turn to the other scheme and back; the panel stays as it is, and so does the
            // glyph's contrast.
            int step = 5;
            for (const uint scheme : { 3 - portalScheme, portalScheme }) {
                const qsizetype taken = desktop.appOutput().count(schemeTaken(scheme));
                portal.setColorScheme(scheme);
                DESKTOP_TRY(desktop, desktop.appOutput().count(schemeTaken(scheme)) > taken);
                shot = desktop.screenshot(QStringLiteral("%1-scheme-%2").arg(step++).arg(scheme));
                QVERIFY2(glyphContrast(shot, icon) >= 3.0, qPrintable(QString::number(glyphContrast(shot, icon))));
            }
        } else {
            // The tray host goes and comes back: the icon comes back with it.
            desktop.stopTray();
            DESKTOP_TRY(desktop, !desktop.icon());
            desktop.startTray(edge, panelColor);
            DESKTOP_TRY(desktop, desktop.icon());
            DESKTOP_TRY(desktop, glyphContrast(desktop.screenshot(QStringLiteral("5-tray-back")), *desktop.icon()) >= 3.0);
        }
    }

    // The glyph stands out from an X11 panel without a settings portal, and with one that prefers
    // the other scheme; the tray's own icon colour goes first.
    void tint2Panel_iconStandsOut_data()
    {
        QTest::addColumn<QColor>("panel");
        // 1 dark, 2 light; 0 for no portal.
        QTest::addColumn<uint>("portalScheme");
        QTest::newRow("dark panel, no portal") << QColor(0x20, 0x20, 0x20) << 0u;
        QTest::newRow("light panel, portal dark") << QColor(0xe8, 0xe8, 0xe8) << 1u;
        QTest::newRow("dark panel, portal light") << QColor(0x20, 0x20, 0x20) << 2u;
    }

    void tint2Panel_iconStandsOut()
    {
        QFETCH(QColor, panel);
        QFETCH(uint, portalScheme);
        Desktop desktop(outputFolder(QStringLiteral("tint2-%1-portal%2").arg(panel.name().mid(1)).arg(portalScheme)));
        QVERIFY2(desktop.start(), "Xvfb and openbox (scripts/install-deps.sh installs them)");
        DESKTOP_TRY(desktop, desktop.hasWindowManager());
        PrivateBus bus;
        QVERIFY(bus.isRunning());
        FakeSettingsPortal portal(bus.connect(QStringLiteral("portal")), portalScheme);
        if (portalScheme != 0)
            QVERIFY(portal.publish());
        desktop.startTint2(panel);
        desktop.startApp({ QStringLiteral("--no-update-check") }, bus.address());
        DESKTOP_TRY(desktop, desktop.icon());
        const QRect icon = *desktop.icon();
        QImage shot;
        DESKTOP_TRY(desktop, glyphContrast(shot = desktop.screenshot(QStringLiteral("1-icon")), icon, panel) >= 3.0);
        QCOMPARE(panelColor(shot, desktop.panel()), panel);

        // The tray names a colour for its icons: the glyph takes it.
        const QColor asked(0xff, 0xcc, 0x00);
        DESKTOP_TRY(desktop, desktop.setTrayForeground(asked));
        const auto showsAsked = [&] {
            const QImage screen = desktop.screenshot(QStringLiteral("2-tray-colour"));
            for (int y = icon.top(); y <= icon.bottom(); ++y) {
                for (int x = icon.left(); x <= icon.right(); ++x) {
                    if (screen.pixelColor(x, y) == asked)
                        return true;
                }
            }
            return false;
        };
        DESKTOP_TRY(desktop, showsAsked());
    }

    // A solid panel of any colour, tint2's or trayer's: the glyph takes the one tone that stands out
    // most from it, with no outline of the other, and its pixels stand out from the panel, not only
    // its centre lines.
    void solidPanel_glyphTakesTheTone_data()
    {
        QTest::addColumn<bool>("tint2");
        QTest::addColumn<QColor>("panel");
        QTest::newRow("tint2, #202020") << true << QColor(0x20, 0x20, 0x20);
        QTest::newRow("trayer, #f0f0f0") << false << QColor(0xf0, 0xf0, 0xf0);
        QTest::newRow("tint2, #808080") << true << QColor(0x80, 0x80, 0x80);
        QTest::newRow("trayer, #1040c0") << false << QColor(0x10, 0x40, 0xc0);
        QTest::newRow("tint2, #d00000") << true << QColor(0xd0, 0x00, 0x00);
        QTest::newRow("trayer, #767676") << false << QColor(0x76, 0x76, 0x76);
    }

    void solidPanel_glyphTakesTheTone()
    {
        QFETCH(bool, tint2);
        QFETCH(QColor, panel);
        Desktop desktop(
            outputFolder(QStringLiteral("solid-%1-%2")
                             .arg(tint2 ? QStringLiteral("tint2") : QStringLiteral("trayer"), panel.name().mid(1))));
        QVERIFY2(desktop.start(), "Xvfb and openbox (scripts/install-deps.sh installs them)");
        DESKTOP_TRY(desktop, desktop.hasWindowManager());
        PrivateBus bus;
        QVERIFY(bus.isRunning());
        if (tint2)
            desktop.startTint2(panel);
        else
            desktop.startTray(Desktop::Edge::top, panel);
        desktop.startApp({ QStringLiteral("--no-update-check") }, bus.address());
        DESKTOP_TRY(desktop, desktop.icon());
        const QRect icon = *desktop.icon();
        QImage shot;
        // Trayer shows a tint a shade off the colour asked.
        DESKTOP_TRY(desktop, inOneTone(shot = desktop.screenshot(QStringLiteral("1-icon")), icon));
        const QColor beneath = shot.pixelColor(icon.topLeft());
        const qreal contrast = TrayGlyph::contrast(betterTone(beneath), beneath);
        QVERIFY2(contrast >= 3.0, qPrintable(QString::number(contrast)));
        QVERIFY2(glyphContrast(shot, icon) >= 3.0, qPrintable(QString::number(glyphContrast(shot, icon))));
    }

    // A transparent tint2 panel over a wallpaper of 7-pixel stripes in many colours: the glyph,
    // outlined, stands out from what lies beneath each of its pixels, before the popover opened and
    // after it closed, whatever the portal prefers.
    void transparentTint2_stripedWallpaper_iconStandsOut_data()
    {
        // 1 dark, 2 light; 0 for no portal.
        QTest::addColumn<uint>("portalScheme");
        // The stripe at the left edge of the screen: which of them lie under the icon.
        QTest::addColumn<int>("firstStripe");
        // None of the stripes under the icon covers most of it, and a glyph of one colour is lost
        // on one of them.
        QTest::newRow("blue, yellow and grey, no portal") << 0u << 2;
        QTest::newRow("white, red and blue, portal light") << 2u << 0;
    }

    void transparentTint2_stripedWallpaper_iconStandsOut()
    {
        QFETCH(uint, portalScheme);
        QFETCH(int, firstStripe);
        const Stripes stripes { firstStripe };
        Desktop desktop(outputFolder(QStringLiteral("tint2-stripes%1-portal%2").arg(firstStripe).arg(portalScheme)));
        QVERIFY2(desktop.start(), "Xvfb and openbox (scripts/install-deps.sh installs them)");
        DESKTOP_TRY(desktop, desktop.hasWindowManager());
        PrivateBus bus;
        QVERIFY(bus.isRunning());
        FakeSettingsPortal portal(bus.connect(QStringLiteral("portal")), portalScheme);
        if (portalScheme != 0)
            QVERIFY(portal.publish());
        desktop.setStripedWallpaper(kStripeWidth, stripes.colors());
        desktop.startTint2(Qt::black, 0);
        desktop.startApp({ QStringLiteral("--no-update-check") }, bus.address());
        DESKTOP_TRY(desktop, desktop.icon());
        const QRect icon = *desktop.icon();
        const auto standsOut = [&](const QString &name) {
            const QImage shot = desktop.screenshot(name);
            return showsStripes(shot, desktop.panel(), icon, stripes)
                && glyphContrast(shot, icon, [&stripes](int x) { return stripes.at(x); }) >= 3.0;
        };
        DESKTOP_TRY(desktop, standsOut(QStringLiteral("1-icon")));

        // The popover's windows come and go: the application has looked at the panel again since.
        desktop.click(icon.center());
        DESKTOP_TRY(desktop, desktop.popover());
        desktop.screenshot(QStringLiteral("2-popover"));
        desktop.key(QStringLiteral("Escape"));
        DESKTOP_TRY(desktop, !desktop.popover());
        DESKTOP_TRY(desktop, standsOut(QStringLiteral("3-closed")));
    }

    // A see-through panel, tint2's or trayer's, over a plain wallpaper that turns light or dark under
    // the shown icon, as a slideshow does, with or without the portal's scheme turning at the same
    // moment: the glyph stands out from what the panel shows now, and settles in the one tone for it.
    // A panel that lags draws the new wallpaper a little after the icon has been drawn (its process
    // stopped across the change): the icon's clear pixels still show the old one until it is drawn
    // again, and tell nothing.
    void transparentPanel_wallpaperChanges_glyphFollows_data()
    {
        QTest::addColumn<bool>("tint2");
        QTest::addColumn<bool>("panelLags");
        QTest::addColumn<QColor>("before");
        QTest::addColumn<QColor>("after");
        // The portal's scheme before and after the change (1 dark, 2 light); 0 for no portal.
        QTest::addColumn<uint>("schemeBefore");
        QTest::addColumn<uint>("schemeAfter");
        const QColor dark(0x20, 0x20, 0x20);
        const QColor light(0xf0, 0xf0, 0xf0);
        QTest::newRow("tint2, dark to light, no portal") << true << false << dark << light << 0u << 0u;
        QTest::newRow("tint2, light to dark, no portal") << true << false << light << dark << 0u << 0u;
        QTest::newRow("tint2, dark to light, portal dark to light") << true << false << dark << light << 1u << 2u;
        QTest::newRow("tint2, light to dark, portal light to dark") << true << false << light << dark << 2u << 1u;
        QTest::newRow("tint2, dark to light, portal stays dark") << true << false << dark << light << 1u << 1u;
        QTest::newRow("trayer lagging, dark to light, no portal") << false << true << dark << light << 0u << 0u;
        QTest::newRow("trayer lagging, light to dark, no portal") << false << true << light << dark << 0u << 0u;
    }

    void transparentPanel_wallpaperChanges_glyphFollows()
    {
        QFETCH(bool, tint2);
        QFETCH(bool, panelLags);
        QFETCH(QColor, before);
        QFETCH(QColor, after);
        QFETCH(uint, schemeBefore);
        QFETCH(uint, schemeAfter);
        Desktop desktop(outputFolder(QStringLiteral("%1-wallpaper-%2-%3-portal%4%5")
                                         .arg(tint2 ? QStringLiteral("tint2") : QStringLiteral("trayer"),
                                             before.name().mid(1), after.name().mid(1))
                                         .arg(schemeBefore)
                                         .arg(schemeAfter)));
        QVERIFY2(desktop.start(), "Xvfb and openbox (scripts/install-deps.sh installs them)");
        DESKTOP_TRY(desktop, desktop.hasWindowManager());
        PrivateBus bus;
        QVERIFY(bus.isRunning());
        FakeSettingsPortal portal(bus.connect(QStringLiteral("portal")), schemeBefore);
        if (schemeBefore != 0)
            QVERIFY(portal.publish());
        desktop.setStripedWallpaper(kScreen.width(), { before });
        if (tint2)
            desktop.startTint2(Qt::black, 0);
        else
            desktop.startSeeThroughTray();
        desktop.startApp({ QStringLiteral("--no-update-check") }, bus.address());
        DESKTOP_TRY(desktop, desktop.icon());
        const QRect icon = *desktop.icon();
        // The panel and the icon show `panel`, and the glyph stands out from it.
        const auto standsOutFrom = [&](const QColor &panel, const QImage &shot) {
            return panelColor(shot, desktop.panel()) == panel && shot.pixelColor(icon.topLeft()) == panel
                && glyphContrast(shot, icon, panel) >= 3.0;
        };
        QImage shot;
        DESKTOP_TRY(desktop,
            standsOutFrom(before, shot = desktop.screenshot(QStringLiteral("1-before"))) && inOneTone(shot, icon));

        if (schemeAfter != schemeBefore)
            portal.setColorScheme(schemeAfter);
        if (panelLags)
            desktop.pauseTray();
        desktop.setStripedWallpaper(kScreen.width(), { after });
        if (panelLags) {
            // How long the panel lags: nothing is waited for.
            QTest::qWait(kPanelLagMs);
            desktop.resumeTray();
        }
        DESKTOP_TRY(desktop, standsOutFrom(after, shot = desktop.screenshot(QStringLiteral("2-after"))));
        DESKTOP_TRY(desktop,
            standsOutFrom(after, shot = desktop.screenshot(QStringLiteral("3-read-again"))) && inOneTone(shot, icon));
    }

    // The screen's scale goes up while the application runs, as a desktop's scale setting does it
    // (Xft/DPI through XSETTINGS, from 96 to 192): the icon shows its glyph whole at the new size, and
    // the popover, shown once before, opens at twice its size drawn whole, over a black wallpaper that
    // shows wherever its window is left undrawn. On the login screen and logged in, on a screen where
    // the popover keeps its height at both scales.
    void screenScaleGoesUp_iconAndPopoverDrawnWhole_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<bool>("loggedIn");
        QTest::newRow("Chinese, login screen") << QStringLiteral("zh_CN.UTF-8") << false;
        QTest::newRow("English, logged in") << QStringLiteral("en_US.UTF-8") << true;
    }

    void screenScaleGoesUp_iconAndPopoverDrawnWhole()
    {
        QFETCH(QString, locale);
        QFETCH(bool, loggedIn);
        Desktop desktop(
            outputFolder(QStringLiteral("scale-up-%1-%2")
                             .arg(locale.left(2), loggedIn ? QStringLiteral("logged-in") : QStringLiteral("login"))));
        const QRect screen(0, 0, 2880, 1800);
        QVERIFY2(desktop.start({ screen }), "Xvfb and openbox (scripts/install-deps.sh installs them)");
        DESKTOP_TRY(desktop, desktop.hasWindowManager());
        desktop.startXSettings(96);
        DESKTOP_TRY(desktop, desktop.dpiServed(96));
        PrivateBus bus;
        QVERIFY(bus.isRunning());
        FakeServer server;
        QTemporaryDir home;
        const auto machine = loggedIn ? loggedInHome(server, home.path()) : nullptr;
        desktop.setStripedWallpaper(screen.width(), { Qt::black });
        desktop.startTray(Desktop::Edge::top, QColor(0x20, 0x20, 0x20));
        desktop.setLocale(locale);
        desktop.startApp({ QStringLiteral("--no-update-check") }, bus.address());
        // The icon, a window of the application on the panel, at either scale.
        const auto icon = [&desktop]() -> std::optional<QRect> {
            for (const QRect &window : desktop.appWindows()) {
                if (desktop.panel().contains(window))
                    return window;
            }
            return std::nullopt;
        };
        std::optional<QRect> shown;
        DESKTOP_TRY(
            desktop, (shown = icon()) && glyphWhole(desktop.screenshot(QStringLiteral("1-icon-96dpi")), *shown));
        desktop.click(shown->center());
        // Drawn whole, but for the odd black pixel of its text.
        const auto drawnWhole = [&](const QString &name, int scale) {
            const QImage shot = popoverShot(desktop, name, scale);
            return !shot.isNull() && undrawnShare(shot) < 0.01;
        };
        DESKTOP_TRY(desktop, drawnWhole(QStringLiteral("2-96dpi"), 1));
        desktop.key(QStringLiteral("Escape"));
        DESKTOP_TRY(desktop, !desktop.popover());

        const QRect before = *shown;
        desktop.setDpi(192);
        DESKTOP_TRY(desktop, desktop.dpiServed(192));
        DESKTOP_TRY(desktop,
            (shown = icon()) && glyphWhole(desktop.screenshot(QStringLiteral("3-icon-192dpi")), *shown)
                && *shown != before);
        QTest::qWait(kClickRuleMs);
        desktop.click(shown->center());
        DESKTOP_TRY(desktop, drawnWhole(QStringLiteral("4-192dpi"), 2));
    }

    // A StatusNotifierItem host, running at the start or starting later: the icon shows on its bar,
    // standing out from it whatever the portal prefers, and a click opens the popover next to it.
    // When the host goes, the icon moves to an X11 tray that runs or starts later, and the log says
    // where the icon went.
    void statusNotifierHost_iconOpensPopover_data()
    {
        QTest::addColumn<bool>("hostLate");
        QTest::addColumn<QColor>("panel");
        // 1 dark, 2 light; 0 for no portal.
        QTest::addColumn<uint>("portalScheme");
        QTest::addColumn<X11Tray>("x11Tray");
        const QColor dark(0x30, 0x30, 0x30);
        const QColor light(0xe8, 0xe8, 0xe8);
        QTest::newRow("host before the app, dark bar") << false << dark << 0u << X11Tray::none;
        QTest::newRow("host after the app, light bar") << true << light << 0u << X11Tray::none;
        QTest::newRow("host before the app goes, dark bar, portal light, X11 tray running")
            << false << dark << 2u << X11Tray::running;
        QTest::newRow("host before the app goes, light bar, portal dark, X11 tray starts later")
            << false << light << 1u << X11Tray::afterHost;
    }

    void statusNotifierHost_iconOpensPopover()
    {
        QFETCH(bool, hostLate);
        QFETCH(QColor, panel);
        QFETCH(uint, portalScheme);
        QFETCH(X11Tray, x11Tray);
        Desktop desktop(outputFolder(QStringLiteral("sni-%1-portal%2-x11tray%3")
                .arg(hostLate ? QStringLiteral("late") : QStringLiteral("first"))
                .arg(portalScheme)
                .arg(int(x11Tray))));
        QVERIFY2(desktop.start(), "Xvfb and openbox (scripts/install-deps.sh installs them)");
        DESKTOP_TRY(desktop, desktop.hasWindowManager());
        PrivateBus bus;
        QVERIFY(bus.isRunning());
        FakeSettingsPortal portal(bus.connect(QStringLiteral("portal")), portalScheme);
        if (portalScheme != 0)
            QVERIFY(portal.publish());
        desktop.setBus(bus.address());
        const QDBusConnection observer = bus.connect(QStringLiteral("observer"));
        const auto watcher = [&](const QString &property) {
            QDBusMessage get = QDBusMessage::createMethodCall(QStringLiteral("org.kde.StatusNotifierWatcher"),
                QStringLiteral("/StatusNotifierWatcher"), QStringLiteral("org.freedesktop.DBus.Properties"),
                QStringLiteral("Get"));
            get << QStringLiteral("org.kde.StatusNotifierWatcher") << property;
            const QList<QVariant> reply = observer.call(get).arguments();
            return reply.isEmpty() ? QVariant() : reply.first().value<QDBusVariant>().variant();
        };
        const QColor x11Panel(0x20, 0x20, 0x20);
        if (x11Tray == X11Tray::running)
            desktop.startTray(Desktop::Edge::bottom, x11Panel);
        if (!hostLate) {
            desktop.startStatusNotifierHost(panel);
            // The host has registered and shows its bar, which it builds before it shows it.
            DESKTOP_TRY(desktop, watcher(QStringLiteral("IsStatusNotifierHostRegistered")).toBool()
                    && panelColor(desktop.screenshot(QStringLiteral("0-host")), desktop.panel()) == panel);
        }
        desktop.startApp({ QStringLiteral("--no-update-check") }, bus.address());
        if (hostLate) {
            // The application has looked for a tray and found none.
            DESKTOP_TRY(desktop, desktop.appOutput().contains(QStringLiteral("系统托盘不可用")));
            desktop.startStatusNotifierHost(panel);
            DESKTOP_TRY(desktop, desktop.appOutput().contains(QStringLiteral("系统托盘已可用")));
        }
        // Only this application's item is on the bar, and it is no X11 tray icon.
        const QStringList items {
            QStringLiteral("org.kde.StatusNotifierItem-%1-verdane").arg(desktop.app().processId())
        };
        DESKTOP_TRY(desktop, watcher(QStringLiteral("RegisteredStatusNotifierItems")).toStringList() == items);
        QVERIFY(!desktop.icon());
        // gtk-sni-tray-standalone announces itself as host before its bar listens for items. An item
        // registered on that announcement can reach the bar twice: once as the host reports the new
        // item, and once among the items the host knows when the bar starts listening. A host that
        // starts after the application may so draw the application's one item twice.
        QList<QRect> icons;
        QImage shot;
        DESKTOP_TRY(desktop,
            !(icons = drawnOn(shot = desktop.screenshot(QStringLiteral("1-icon")), desktop.panel())).isEmpty());
        QCOMPARE(panelColor(shot, desktop.panel()), panel);
        QVERIFY2(icons.size() <= (hostLate ? 2 : 1), qPrintable(QString::number(icons.size())));
        for (const QRect &copy : std::as_const(icons)) {
            QVERIFY2(copy.width() <= kPanelHeight, qPrintable(describe(copy)));
            QVERIFY2(glyphContrast(shot, copy, panel) >= 3.0,
                qPrintable(QStringLiteral("%1: %2").arg(describe(copy)).arg(glyphContrast(shot, copy, panel))));
        }

        const QRect icon = icons.first();
        desktop.click(icon.center());
        DESKTOP_TRY(desktop, desktop.popover());
        const QRect popover = *desktop.popover();
        desktop.screenshot(QStringLiteral("2-popover"));
        QVERIFY2(kScreen.contains(popover), qPrintable(describe(popover)));
        QVERIFY2(popover.top() > icon.bottom() && popover.top() - icon.bottom() <= kPanelHeight,
            qPrintable(describe(popover)));
        QVERIFY2(popover.left() <= icon.center().x() && icon.center().x() <= popover.right(),
            qPrintable(describe(popover)));
        if (x11Tray == X11Tray::none)
            return;

        desktop.key(QStringLiteral("Escape"));
        DESKTOP_TRY(desktop, !desktop.popover());
        desktop.stopStatusNotifierHost();
        if (x11Tray == X11Tray::afterHost) {
            DESKTOP_TRY(desktop, desktop.appOutput().contains(QStringLiteral("系统托盘已退出")));
            desktop.screenshot(QStringLiteral("3-host-gone"));
            desktop.startTray(Desktop::Edge::bottom, x11Panel);
            DESKTOP_TRY(desktop, desktop.appOutput().contains(QStringLiteral("系统托盘已可用")));
        } else {
            DESKTOP_TRY(desktop,
                desktop.appOutput().contains(QStringLiteral("StatusNotifierItem 宿主已退出：菜单栏图标改在 XEmbed 托盘中显示")));
        }
        DESKTOP_TRY(desktop, desktop.icon());
        const QRect x11Icon = *desktop.icon();
        DESKTOP_TRY(desktop, glyphContrast(desktop.screenshot(QStringLiteral("4-x11-tray")), x11Icon) >= 3.0);
        desktop.click(x11Icon.center());
        DESKTOP_TRY(desktop, desktop.popover());
        desktop.screenshot(QStringLiteral("5-x11-popover"));
        QVERIFY2(!desktop.appOutput().contains(QStringLiteral("QDBusTrayIcon")), qPrintable(desktop.appOutput()));
    }

    // On two monitors the popover keeps off the panel on its icon's monitor, below it at the top and
    // above it at the bottom: there Qt's available area of a monitor is the whole monitor.
    void popover_twoMonitors_offThePanel_data()
    {
        QTest::addColumn<bool>("top");
        QTest::newRow("right monitor, top panel") << true;
        QTest::newRow("right monitor, bottom panel") << false;
    }

    void popover_twoMonitors_offThePanel()
    {
        QFETCH(bool, top);
        Desktop desktop(outputFolder(QStringLiteral("two-monitors-%1").arg(top ? "top" : "bottom")));
        QVERIFY2(desktop.start(2), "Xvfb, xrandr and openbox (scripts/install-deps.sh installs them)");
        DESKTOP_TRY(desktop, desktop.hasWindowManager());
        PrivateBus bus;
        QVERIFY(bus.isRunning());
        desktop.startTray(top ? Desktop::Edge::top : Desktop::Edge::bottom, QColor(0x20, 0x20, 0x20),
            QStringLiteral("right"), true, 1);
        desktop.startApp({ QStringLiteral("--no-update-check") }, bus.address());
        DESKTOP_TRY(desktop, desktop.icon());
        const QRect icon = *desktop.icon();
        desktop.click(icon.center());
        DESKTOP_TRY(desktop, desktop.popover());
        const QRect popover = *desktop.popover();
        desktop.screenshot(QStringLiteral("1-popover"));
        QVERIFY2(Desktop::monitor(1).contains(popover), qPrintable(describe(popover)));
        const QRect panel = desktop.panel();
        QVERIFY2(top ? popover.top() == panel.bottom() + 1 : popover.bottom() == panel.top() - 1,
            qPrintable(describe(popover)));
    }

    // Monitors of different heights side by side, trayer on the smaller one, whose strut (measured
    // from the X screen's edge) falls short of it; a logged-in account with 12 shares. The popover
    // keeps clear of the panel and its icon, its edge next to the panel, on the sync tab and as it
    // grows for the shares.
    void popover_monitorsOfDifferentHeights_clearOfThePanel_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<bool>("bottomsAligned");
        QTest::newRow("Chinese, tops aligned, panel at the bottom") << QStringLiteral("zh_CN.UTF-8") << false;
        QTest::newRow("English, tops aligned, panel at the bottom") << QStringLiteral("en_US.UTF-8") << false;
        QTest::newRow("Chinese, bottoms aligned, panel at the top") << QStringLiteral("zh_CN.UTF-8") << true;
    }

    void popover_monitorsOfDifferentHeights_clearOfThePanel()
    {
        QFETCH(QString, locale);
        QFETCH(bool, bottomsAligned);
        const QRect tall(0, 0, 1920, 1200);
        const QRect small(1920, bottomsAligned ? 432 : 0, 1366, 768);
        Desktop desktop(outputFolder(
            QStringLiteral("monitor-heights-%1-%2")
                .arg(locale.left(2), bottomsAligned ? QStringLiteral("bottoms") : QStringLiteral("tops"))));
        QVERIFY2(desktop.start({ tall, small }), "Xvfb, xrandr and openbox (scripts/install-deps.sh installs them)");
        DESKTOP_TRY(desktop, desktop.hasWindowManager());
        PrivateBus bus;
        QVERIFY(bus.isRunning());
        FakeServer server;
        QTemporaryDir home;
        logIn(desktop, server, home.path(), 12);
        desktop.startTray(bottomsAligned ? Desktop::Edge::top : Desktop::Edge::bottom, QColor(0x20, 0x20, 0x20),
            QStringLiteral("right"), true, 1);
        desktop.setLocale(locale);
        desktop.startApp({ QStringLiteral("--no-update-check") }, bus.address());
        // Waits that ask nothing of the desktop keep the fake server answering.
        DESKTOP_TRY(desktop, desktop.appOutput().contains(QStringLiteral("分享列表已加载：12 条")));
        DESKTOP_TRY(desktop, desktop.icon());
        const QRect icon = *desktop.icon();
        const QRect panel = desktop.panel();
        const auto clearOfThePanel = [&](const QRect &popover) {
            const bool nextToIt
                = bottomsAligned ? popover.top() == panel.bottom() + 1 : popover.bottom() == panel.top() - 1;
            return small.contains(popover) && !popover.intersects(panel) && !popover.intersects(icon) && nextToIt;
        };

        desktop.click(icon.center());
        QImage shot;
        DESKTOP_TRY(desktop, !(shot = settledPopoverShot(desktop, QStringLiteral("1-sync"))).isNull());
        const QRect sync = *desktop.popover();
        QVERIFY2(clearOfThePanel(sync), qPrintable(describe(sync)));

        // The shares tab is taller: the popover grows away from the panel.
        desktop.click(sync.topLeft() + secondTab(shot));
        DESKTOP_TRY(desktop, requestedHeight(desktop.appOutput()) > sync.height());
        std::optional<QRect> shares;
        DESKTOP_TRY(desktop,
            (shares = desktop.popover()) && shares->height() == requestedHeight(desktop.appOutput())
                && !settledPopoverShot(desktop, QStringLiteral("2-shares")).isNull());
        QVERIFY2(clearOfThePanel(*shares), qPrintable(describe(*shares)));
    }

    // Monitors of 1920x1200 and 1366x768 side by side, a panel upright on the edge between them,
    // trayer's or a StatusNotifierItem host's bar: the popover opens beside the panel, on its side
    // and on the icon's monitor, clear of its columns.
    void popover_uprightPanelBetweenMonitors_besideIt_data()
    {
        QTest::addColumn<bool>("leftPanel");
        QTest::addColumn<bool>("statusNotifierHost");
        QTest::newRow("left panel of the smaller monitor") << true << false;
        QTest::newRow("right panel of the taller monitor") << false << false;
        // The host's toolkit sees only the first of the monitors xrandr makes.
        QTest::newRow("StatusNotifierItem bar, right of the taller monitor") << false << true;
    }

    void popover_uprightPanelBetweenMonitors_besideIt()
    {
        QFETCH(bool, leftPanel);
        QFETCH(bool, statusNotifierHost);
        const QRect tall(0, 0, 1920, 1200);
        const QRect small(1920, 0, 1366, 768);
        Desktop desktop(outputFolder(QStringLiteral("upright-between-%1%2")
                                         .arg(leftPanel ? QStringLiteral("left") : QStringLiteral("right"),
                                             statusNotifierHost ? QStringLiteral("-sni") : QString())));
        QVERIFY2(desktop.start({ tall, small }), "Xvfb, xrandr and openbox (scripts/install-deps.sh installs them)");
        DESKTOP_TRY(desktop, desktop.hasWindowManager());
        PrivateBus bus;
        QVERIFY(bus.isRunning());
        const Desktop::Edge edge = leftPanel ? Desktop::Edge::left : Desktop::Edge::right;
        const QColor color(0x20, 0x20, 0x20);
        if (statusNotifierHost) {
            desktop.setBus(bus.address());
            desktop.startStatusNotifierHost(color, edge, leftPanel ? 1 : 0);
            // The bar shows once its host has registered.
            DESKTOP_TRY(desktop, panelColor(desktop.screenshot(QStringLiteral("0-host")), desktop.panel()) == color);
        } else {
            desktop.startTray(edge, color, QStringLiteral("center"), true, leftPanel ? 1 : 0);
        }
        desktop.startApp({ QStringLiteral("--no-update-check") }, bus.address());
        const QRect panel = desktop.panel();
        QList<QRect> drawn;
        DESKTOP_TRY(desktop,
            statusNotifierHost ? !(drawn = drawnOn(desktop.screenshot(QStringLiteral("0-icon")), panel)).isEmpty()
                               : desktop.icon().has_value());
        const QRect icon = statusNotifierHost ? drawn.first() : *desktop.icon();
        desktop.click(icon.center());
        DESKTOP_TRY(desktop, desktop.popover());
        const QRect popover = *desktop.popover();
        desktop.screenshot(QStringLiteral("1-popover"));
        const bool beside = leftPanel ? popover.left() > panel.right() : popover.right() < panel.left();
        QVERIFY2((leftPanel ? small : tall).contains(popover) && !popover.intersects(panel) && beside,
            qPrintable(describe(popover)));
    }

    // The share-delete panel from the keyboard: opened by a click, it keeps the focus itself and
    // shows no ring; each Tab moves the focus ring, to the close button, the delete button, the
    // cancel button and round again. Escape cancels the panel and leaves the
    // popover open, a second closes it, and it opens again without the panel.
    void shareDeletePanel_keyboard_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::newRow("Chinese") << QStringLiteral("zh_CN.UTF-8");
        QTest::newRow("English") << QStringLiteral("en_US.UTF-8");
    }

    void shareDeletePanel_keyboard()
    {
        QFETCH(QString, locale);
        Desktop desktop(outputFolder(QStringLiteral("share-delete-") + locale.left(2)));
        QVERIFY2(desktop.start(), "Xvfb and openbox (scripts/install-deps.sh installs them)");
        DESKTOP_TRY(desktop, desktop.hasWindowManager());
        PrivateBus bus;
        QVERIFY(bus.isRunning());
        desktop.startTray(Desktop::Edge::top, QColor(0x20, 0x20, 0x20));
        desktop.setLocale(locale);
        // The preview's sample account: the popover opens by itself on its shares.
        desktop.startApp({ QStringLiteral("--menubar-preview=shares"), QStringLiteral("--no-update-check") },
            bus.address());
        DESKTOP_TRY(desktop, desktop.icon());
        const QRect icon = *desktop.icon();
        QImage shot;
        DESKTOP_TRY(desktop, deleteButton(shot = settledPopoverShot(desktop, QStringLiteral("1-shares"))));
        const QColor tabBar = shot.pixelColor(300, 2);
        desktop.click(desktop.popover()->topLeft() + deleteButton(shot)->center());
        // The pointer leaves, so that no button under it shows its hover.
        desktop.pointTo(QPoint(0, kScreen.height() - 1));

        QImage first;
        DESKTOP_TRY(desktop, dimmed(first = settledPopoverShot(desktop, QStringLiteral("2-panel")), tabBar));
        QVERIFY(focusRing(first).isEmpty());
        QList<QImage> rung { first };
        for (const int tab : { 1, 2, 3, 4 }) {
            desktop.key(QStringLiteral("Tab"));
            const QString name = QStringLiteral("3-tab-%1").arg(tab);
            QImage next;
            DESKTOP_TRY(desktop, !(next = settledPopoverShot(desktop, name)).isNull() && next != rung.last());
            QVERIFY2(tab == 4 ? next == rung.at(1) : !rung.contains(next), qPrintable(QStringLiteral("Tab %1").arg(tab)));
            rung.append(next);
        }

        desktop.key(QStringLiteral("Escape"));
        const QString cancelled = QStringLiteral("4-panel-cancelled");
        DESKTOP_TRY(desktop, !(shot = settledPopoverShot(desktop, cancelled)).isNull() && !dimmed(shot, tabBar));
        desktop.key(QStringLiteral("Escape"));
        DESKTOP_TRY(desktop, !desktop.popover());
        QTest::qWait(kClickRuleMs);
        desktop.click(icon.center());
        DESKTOP_TRY(desktop, deleteButton(shot = settledPopoverShot(desktop, QStringLiteral("5-reopened"))));
        QVERIFY(!dimmed(shot, tabBar));
    }

    // A press beside the controls after Tab hides the ring and takes the focus from Upload: the
    // next Space (Return in English) sends no bookmark file, and Tab starts again at the first tab.
    void keyboard_pressAfterTab_nextKeyActsOnNothing_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("key");
        QTest::newRow("Chinese, Space") << QStringLiteral("zh_CN.UTF-8") << QStringLiteral("space");
        QTest::newRow("English, Return") << QStringLiteral("en_US.UTF-8") << QStringLiteral("Return");
    }

    void keyboard_pressAfterTab_nextKeyActsOnNothing()
    {
        QFETCH(QString, locale);
        QFETCH(QString, key);
        Desktop desktop(outputFolder(QStringLiteral("keyboard-press-after-tab-") + locale.left(2)));
        QVERIFY2(desktop.start(), "Xvfb and openbox (scripts/install-deps.sh installs them)");
        DESKTOP_TRY(desktop, desktop.hasWindowManager());
        PrivateBus bus;
        QVERIFY(bus.isRunning());
        FakeServer server;
        QTemporaryDir home;
        const auto machine = loggedInHome(server, home.path());
        desktop.setLocale(locale);
        std::optional<QRect> ring;
        // The two tabs, the cloud figure, the switch, then Upload.
        openAndTab(desktop, bus.address(), 5, ring);
        if (QTest::currentTestFailed())
            return;

        // The popover's margin at the left, halfway down.
        desktop.click(desktop.popover()->topLeft() + QPoint(3, desktop.popover()->height() / 2));
        desktop.pointTo(QPoint(0, kScreen.height() - 1));
        DESKTOP_TRY(desktop, (ring = ringShown(desktop, QStringLiteral("3-pressed"))) && ring->isEmpty());
        desktop.key(key);
        desktop.key(QStringLiteral("Tab"));
        // Tab is handled after the key: once its ring shows, the key has done all it would.
        DESKTOP_TRY(desktop, (ring = ringShown(desktop, QStringLiteral("4-key-then-tab"))) && !ring->isEmpty());
        QVERIFY2(ring->bottom() < 48 && ring->left() < 8, qPrintable(describe(*ring)));
        QCOMPARE(server.requests("1044").size(), 0);
    }

    // Space held down on the automatic-sync switch, beside a busy loop on every core, turns it on
    // once: the X server repeats the key all the while, some repeats as a plain release and press.
    void keyboard_heldSpaceFlipsTheSwitchOnce()
    {
        Desktop desktop(outputFolder(QStringLiteral("keyboard-held-space")));
        QVERIFY2(desktop.start(), "Xvfb and openbox (scripts/install-deps.sh installs them)");
        DESKTOP_TRY(desktop, desktop.hasWindowManager());
        PrivateBus bus;
        QVERIFY(bus.isRunning());
        FakeServer server;
        QTemporaryDir home;
        const auto machine = loggedInHome(server, home.path());
        std::optional<QRect> ring;
        // The two tabs, the cloud figure, then the switch, the smallest ring.
        openAndTab(desktop, bus.address(), 4, ring);
        if (QTest::currentTestFailed())
            return;
        QVERIFY2(ring->width() < 50 && ring->height() < 32, qPrintable(describe(*ring)));
        const QRect onSwitch = *ring;

        {
            BusyLoops busy;
            desktop.holdKey(QStringLiteral("space"), 1.5);
        }
        const QString flipped = QStringLiteral("[MenuBar] 自动同步 → ");
        DESKTOP_TRY(desktop, desktop.appOutput().contains(flipped));
        desktop.key(QStringLiteral("Tab"));
        // Tab is handled after every repeat: once the ring has moved on, the switch has flipped for
        // the last time.
        DESKTOP_TRY(desktop, (ring = ringShown(desktop, QStringLiteral("3-held-then-tab"))) && !ring->isEmpty()
                && *ring != onSwitch);
        QCOMPARE(desktop.appOutput().count(flipped), 1);
        QVERIFY(desktop.appOutput().contains(flipped + QStringLiteral("自动模式")));
    }

    // Return held down on a control, beside a busy loop on every core, acts on it once, and its
    // repeats reach nothing it brought up: the "…" menu stays open with no entry chosen and the
    // popover open; a share's delete panel stays up with the focus on its cancel button.
    void keyboard_heldReturnActsOnceWhateverItOpens_data()
    {
        QTest::addColumn<QString>("control");
        QTest::newRow("more menu") << QStringLiteral("more menu");
        QTest::newRow("share delete") << QStringLiteral("share delete");
    }

    void keyboard_heldReturnActsOnceWhateverItOpens()
    {
        QFETCH(QString, control);
        Desktop desktop(outputFolder(QStringLiteral("keyboard-held-return-") + QString(control).replace(u' ', u'-')));
        QVERIFY2(desktop.start(), "Xvfb and openbox (scripts/install-deps.sh installs them)");
        DESKTOP_TRY(desktop, desktop.hasWindowManager());
        PrivateBus bus;
        QVERIFY(bus.isRunning());
        QImage shot;
        openPreviewShares(desktop, bus.address(), shot);
        if (QTest::currentTestFailed())
            return;
        const QColor tabBar = shot.pixelColor(300, 2);
        const QRect popover = *desktop.popover();
        std::optional<QRect> ring;
        if (control == u"more menu") {
            // The sync tab; Shift+Tab from its content rings the last control, "…" at the bottom.
            desktop.click(popover.topLeft() + QPoint(20, 20));
            desktop.pointTo(QPoint(0, kScreen.height() - 1));
            DESKTOP_TRY(desktop,
                !(shot = settledPopoverShot(desktop, QStringLiteral("2-sync"))).isNull() && !deleteButton(shot));
            desktop.key(QStringLiteral("shift+Tab"));
            DESKTOP_TRY(desktop, (ring = ringShown(desktop, QStringLiteral("3-more"))) && !ring->isEmpty());
            QVERIFY2(ring->bottom() > desktop.popover()->height() - 60, qPrintable(describe(*ring)));
        } else {
            const QRect target = *deleteButton(shot);
            for (int tab = 1; !ring || !ring->contains(target.center()); ++tab) {
                QVERIFY2(tab < 20, "Tab never reached the delete button");
                desktop.key(QStringLiteral("Tab"));
                const QRect previous = ring.value_or(QRect());
                DESKTOP_TRY(desktop,
                    (ring = ringShown(desktop, QStringLiteral("2-tab-%1").arg(tab))) && !ring->isEmpty()
                        && *ring != previous);
            }
        }
        const QRect onControl = *ring;
        {
            BusyLoops busy;
            desktop.holdKey(QStringLiteral("Return"), 1.5);
        }

        if (control == u"more menu") {
            const auto menu = [&desktop]() -> std::optional<QRect> {
                for (const QRect &window : desktop.appWindows()) {
                    if (window != desktop.popover() && window != desktop.icon())
                        return window;
                }
                return std::nullopt;
            };
            // The menu's part of a picture of the screen, when two taken one after the other agree.
            const auto menuShot = [&](const QString &name) {
                const std::optional<QRect> shown = menu();
                if (!shown)
                    return QImage();
                const QImage first = desktop.screenshot(name).copy(*shown);
                return desktop.screenshot(name).copy(*shown) == first ? first : QImage();
            };
            QImage before;
            DESKTOP_TRY(desktop, !(before = menuShot(QStringLiteral("4-menu"))).isNull());
            // Down marks an entry: once the menu shows it, every repeat has come and gone.
            desktop.key(QStringLiteral("Down"));
            QImage after;
            DESKTOP_TRY(desktop, !(after = menuShot(QStringLiteral("5-marked"))).isNull() && after != before);
            desktop.key(QStringLiteral("Escape"));
            DESKTOP_TRY(desktop,
                !menu() && desktop.popover() && (ring = ringShown(desktop, QStringLiteral("6-closed")))
                    && *ring == onControl);
            QVERIFY(!dimmed(settledPopoverShot(desktop, QStringLiteral("7-no-panel")), tabBar));
            return;
        }
        // The panel with the ring on its cancel button; Tab moves it on once every repeat has gone.
        DESKTOP_TRY(desktop,
            dimmed(shot = settledPopoverShot(desktop, QStringLiteral("3-panel")), tabBar) && !focusRing(shot).isEmpty()
                && focusRing(shot) != onControl);
        const QRect onCancel = focusRing(shot);
        desktop.key(QStringLiteral("Tab"));
        DESKTOP_TRY(
            desktop, (ring = ringShown(desktop, QStringLiteral("4-tab"))) && !ring->isEmpty() && *ring != onCancel);
        QVERIFY(dimmed(settledPopoverShot(desktop, QStringLiteral("5-still-up")), tabBar));
    }

    // The first key after the click that opens the popover acts on nothing: Space (the key of the
    // report) sends no bookmark file and shows no ring, and the next key, Tab, rings the first tab.
    // Then keypad Enter on Upload sends the file, once, and Return on the automatic-sync switch
    // turns it on.
    void keyboard_firstKeyActsOnNothing_enterActs()
    {
        Desktop desktop(outputFolder(QStringLiteral("keyboard-first-key")));
        QVERIFY2(desktop.start(), "Xvfb and openbox (scripts/install-deps.sh installs them)");
        DESKTOP_TRY(desktop, desktop.hasWindowManager());
        PrivateBus bus;
        QVERIFY(bus.isRunning());
        FakeServer server;
        QTemporaryDir home;
        const auto machine = loggedInHome(server, home.path());
        desktop.startTray(Desktop::Edge::top, QColor(0x20, 0x20, 0x20));
        desktop.startApp({ QStringLiteral("--no-update-check") }, bus.address());
        DESKTOP_TRY(desktop, desktop.icon());
        desktop.click(desktop.icon()->center());
        std::optional<QRect> ring;
        DESKTOP_TRY(desktop, (ring = ringShown(desktop, QStringLiteral("1-opened"))));
        QVERIFY(ring->isEmpty());

        desktop.key(QStringLiteral("space"));
        desktop.key(QStringLiteral("Tab"));
        // Tab is handled after Space: once its ring shows, Space has done all it would.
        DESKTOP_TRY(desktop, (ring = ringShown(desktop, QStringLiteral("2-space-then-tab"))) && !ring->isEmpty());
        QVERIFY2(ring->bottom() < 48 && ring->left() < 8, qPrintable(describe(*ring)));
        QCOMPARE(server.requests("1044").size(), 0);

        // The second tab, the cloud figure, the switch, then Upload.
        for (int tab = 1; tab <= 4; ++tab) {
            desktop.key(QStringLiteral("Tab"));
            const QRect previous = *ring;
            DESKTOP_TRY(desktop,
                (ring = ringShown(desktop, QStringLiteral("3-tab-%1").arg(tab))) && !ring->isEmpty()
                    && *ring != previous);
        }
        const QRect onUpload = *ring;
        desktop.key(QStringLiteral("KP_Enter"));
        DESKTOP_TRY(desktop, server.requests("1044").size() == 1);
        // The log is in order: an upload set off by Space would have come before this one.
        DESKTOP_TRY(desktop, desktop.appOutput().contains(QStringLiteral("[MenuBar] 手动上传")));
        QCOMPARE(desktop.appOutput().count(QStringLiteral("[MenuBar] 手动上传")), 1);

        // Upload, busy or done, keeps the focus: its ring stays round it. Back from there to the
        // switch, the smallest ring.
        DESKTOP_TRY(desktop, (ring = ringShown(desktop, QStringLiteral("4-busy"))) && *ring == onUpload);
        const auto onSwitch = [](const QRect &ring) { return ring.width() < 50 && ring.height() < 32; };
        for (int back = 1; !onSwitch(*ring); ++back) {
            QVERIFY2(back <= 4, "Shift+Tab never reached the switch");
            desktop.key(QStringLiteral("shift+Tab"));
            const QRect previous = *ring;
            DESKTOP_TRY(desktop,
                (ring = ringShown(desktop, QStringLiteral("5-shift-tab-%1").arg(back))) && !ring->isEmpty()
                    && *ring != previous);
        }
        // The switch's track beside its knob's place while off: green once it is on.
        const QPoint track = desktop.popover()->topLeft() + QPoint(ring->left() + 7, ring->center().y());
        const auto switchedOn = [&] {
            const QColor colour = desktop.screenshot(QStringLiteral("6-switch")).pixelColor(track);
            return colour.green() - colour.red() > 60 && colour.green() - colour.blue() > 40;
        };
        QVERIFY(!switchedOn());
        desktop.key(QStringLiteral("Return"));
        DESKTOP_TRY(desktop, switchedOn());
    }

    // Tab moves the ring through the sync screen in reading order, the tabs first, then the screen
    // top to bottom and left to right, and round to the first tab; Shift+Tab goes back the same
    // way. In both languages.
    void keyboard_tabFollowsTheReadingOrder_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::newRow("Chinese") << QStringLiteral("zh_CN.UTF-8");
        QTest::newRow("English") << QStringLiteral("en_US.UTF-8");
    }

    void keyboard_tabFollowsTheReadingOrder()
    {
        QFETCH(QString, locale);
        Desktop desktop(outputFolder(QStringLiteral("keyboard-reading-order-") + locale.left(2)));
        QVERIFY2(desktop.start(), "Xvfb and openbox (scripts/install-deps.sh installs them)");
        DESKTOP_TRY(desktop, desktop.hasWindowManager());
        PrivateBus bus;
        QVERIFY(bus.isRunning());
        desktop.startTray(Desktop::Edge::top, QColor(0x20, 0x20, 0x20));
        desktop.setLocale(locale);
        // The preview's sample account opens on its shares; a click brings the sync tab.
        desktop.startApp(
            { QStringLiteral("--menubar-preview=shares"), QStringLiteral("--no-update-check") }, bus.address());
        QImage shot;
        DESKTOP_TRY(desktop, deleteButton(shot = settledPopoverShot(desktop, QStringLiteral("1-shares"))));
        desktop.click(desktop.popover()->topLeft() + QPoint(20, 20));
        desktop.pointTo(QPoint(0, kScreen.height() - 1));
        DESKTOP_TRY(
            desktop, !(shot = settledPopoverShot(desktop, QStringLiteral("2-sync"))).isNull() && !deleteButton(shot));
        QVERIFY(focusRing(shot).isEmpty());

        QList<QRect> rings;
        while (rings.size() < 2 || rings.last() != rings.first()) {
            QVERIFY2(rings.size() < 20, "the ring never came back to the first tab");
            desktop.key(QStringLiteral("Tab"));
            const QRect previous = rings.isEmpty() ? QRect() : rings.last();
            std::optional<QRect> ring;
            DESKTOP_TRY(desktop,
                (ring = ringShown(desktop, QStringLiteral("3-tab-%1").arg(rings.size() + 1))) && !ring->isEmpty()
                    && *ring != previous);
            rings.append(*ring);
        }
        rings.removeLast();
        QStringList seen;
        for (const QRect &ring : std::as_const(rings))
            seen << describe(ring);
        const QString order = seen.join(QStringLiteral(" -> "));
        QVERIFY2(rings.size() >= 8, qPrintable(order));
        QVERIFY2(rings.at(0).bottom() < 48 && rings.at(1).bottom() < 48, qPrintable(order));
        for (qsizetype i = 1; i < rings.size(); ++i)
            QVERIFY2(readsAfter(rings.at(i - 1), rings.at(i)), qPrintable(order));

        for (qsizetype back = 1; back <= rings.size(); ++back) {
            desktop.key(QStringLiteral("shift+Tab"));
            const QRect expected = rings.at((rings.size() - back) % rings.size());
            std::optional<QRect> ring;
            DESKTOP_TRY(desktop,
                (ring = ringShown(desktop, QStringLiteral("4-shift-tab-%1").arg(back))) && *ring == expected);
        }
    }

    // The mouse alone shows no ring, on any picture: after a click on a tab, on the delete button
    // (the panel keeps the focus itself) and beside the panel's card. The next key
    // shows where the focus is.
    void keyboard_noRingAfterTheMouseAlone()
    {
        Desktop desktop(outputFolder(QStringLiteral("keyboard-mouse-only")));
        QVERIFY2(desktop.start(), "Xvfb and openbox (scripts/install-deps.sh installs them)");
        DESKTOP_TRY(desktop, desktop.hasWindowManager());
        PrivateBus bus;
        QVERIFY(bus.isRunning());
        QImage shot;
        openPreviewShares(desktop, bus.address(), shot);
        if (QTest::currentTestFailed())
            return;
        const QColor tabBar = shot.pixelColor(300, 2);
        const auto clickAt = [&](const QPoint &point) {
            desktop.click(desktop.popover()->topLeft() + point);
            desktop.pointTo(QPoint(0, kScreen.height() - 1));
        };

        clickAt(QPoint(20, 20));
        DESKTOP_TRY(desktop,
            !(shot = settledPopoverShot(desktop, QStringLiteral("2-sync-tab"))).isNull() && !deleteButton(shot));
        QVERIFY(focusRing(shot).isEmpty());
        clickAt(QPoint(selectedTabEnd(shot) + 20, 20));
        DESKTOP_TRY(desktop, deleteButton(shot = settledPopoverShot(desktop, QStringLiteral("3-shares-tab"))));
        QVERIFY(focusRing(shot).isEmpty());
        clickAt(deleteButton(shot)->center());
        DESKTOP_TRY(desktop, dimmed(shot = settledPopoverShot(desktop, QStringLiteral("4-panel")), tabBar));
        QVERIFY(focusRing(shot).isEmpty());
        clickAt(QPoint(4, shot.height() / 2));
        DESKTOP_TRY(desktop,
            !(shot = settledPopoverShot(desktop, QStringLiteral("5-panel-cancelled"))).isNull()
                && !dimmed(shot, tabBar));
        QVERIFY(focusRing(shot).isEmpty());

        desktop.key(QStringLiteral("Tab"));
        std::optional<QRect> ring;
        DESKTOP_TRY(desktop, (ring = ringShown(desktop, QStringLiteral("6-tab"))) && !ring->isEmpty());
    }

    // Return or keypad Enter held on a pop-up row of the login screen, the X server repeating it
    // beside a busy loop on every core, opens the list once: it stays open with nothing picked, no
    // region or language is switched and nothing goes to the server. In Chinese and English.
    void keyboard_heldReturnOnAPopUpRowPicksNothing_data()
    {
        QTest::addColumn<QString>("locale");
        // The region list at the left, or the language list beside it.
        QTest::addColumn<bool>("region");
        QTest::addColumn<QString>("key");
        QTest::newRow("Chinese, region list, Return")
            << QStringLiteral("zh_CN.UTF-8") << true << QStringLiteral("Return");
        QTest::newRow("English, language list, keypad Enter")
            << QStringLiteral("en_US.UTF-8") << false << QStringLiteral("KP_Enter");
    }

    void keyboard_heldReturnOnAPopUpRowPicksNothing()
    {
        QFETCH(QString, locale);
        QFETCH(bool, region);
        QFETCH(QString, key);
        Desktop desktop(outputFolder(QStringLiteral("keyboard-held-return-pop-up-") + locale.left(2)));
        QVERIFY2(desktop.start(), "Xvfb and openbox (scripts/install-deps.sh installs them)");
        DESKTOP_TRY(desktop, desktop.hasWindowManager());
        PrivateBus bus;
        QVERIFY(bus.isRunning());
        FakeServer server;
        QTemporaryDir home;
        for (const auto &[name, value] : std::initializer_list<std::pair<const char *, QString>> {
                 { "HOME", home.path() }, { "XDG_CONFIG_HOME", home.filePath(QStringLiteral(".config")) },
                 { "XDG_DATA_HOME", home.filePath(QStringLiteral(".local/share")) },
                 { "XDG_CACHE_HOME", home.filePath(QStringLiteral(".cache")) },
                 { "VERDANE_API_URL_CHINA_MAINLAND", server.urlString() },
                 { "VERDANE_API_URL_INTERNATIONAL", server.urlString() } })
            desktop.setAppVariable(QString::fromLatin1(name), value);
        desktop.setLocale(locale);
        desktop.startTray(Desktop::Edge::top, QColor(0x20, 0x20, 0x20));
        desktop.startApp({ QStringLiteral("--no-update-check") }, bus.address());
        DESKTOP_TRY(desktop, desktop.icon());
        desktop.click(desktop.icon()->center());
        desktop.pointTo(QPoint(0, kScreen.height() - 1));
        // The opening fetches the account figures and notices.
        DESKTOP_TRY(desktop, desktop.popover() && server.requests("1009").size() == 1);
        desktop.screenshot(QStringLiteral("1-login"));

        // Round to the first tab, wherever the login form put the focus, then on to the row.
        std::optional<QRect> ring;
        const auto tab = [&](const QString &name) {
            desktop.key(QStringLiteral("Tab"));
            const QRect previous = ring.value_or(QRect());
            DESKTOP_TRY(desktop, (ring = ringShown(desktop, name)) && !ring->isEmpty() && *ring != previous);
        };
        for (int step = 1; !ring || ring->bottom() >= 48 || ring->left() >= 8; ++step) {
            QVERIFY2(step < 20, "Tab never reached the first tab");
            tab(QStringLiteral("2-tab-%1").arg(step));
        }
        // Past the quit button, the two fields and the link.
        for (int step = 1; step <= (region ? 5 : 6); ++step)
            tab(QStringLiteral("3-tab-%1").arg(step));
        QVERIFY2((ring->center().x() < kPopoverWidth / 2) == region, qPrintable(describe(*ring)));

        const auto list = [&desktop]() -> std::optional<QRect> {
            for (const QRect &window : desktop.appWindows()) {
                if (window != desktop.popover() && window != desktop.icon())
                    return window;
            }
            return std::nullopt;
        };
        const auto listShot = [&](const QString &name) {
            const std::optional<QRect> shown = list();
            if (!shown)
                return QImage();
            const QImage first = desktop.screenshot(name).copy(*shown);
            return desktop.screenshot(name).copy(*shown) == first ? first : QImage();
        };
        const auto switched = [&desktop] {
            return desktop.appOutput().contains(QStringLiteral("[MenuBar] 切换地区"))
                || desktop.appOutput().contains(QStringLiteral("[MenuBar] 切换语言"));
        };
        QProcess watch;
        QByteArray watched;
        desktop.watchKeys(watch);
        DESKTOP_TRY(desktop, (watched += watch.readAllStandardOutput()).startsWith("ready\n"));
        {
            BusyLoops busy;
            desktop.keyDown(key);
            // The press and twenty of the server's repeats, or what the first repeat did.
            DESKTOP_TRY(desktop, (watched += watch.readAllStandardOutput()).count("press ") > 20 || switched());
            desktop.keyUp(key);
        }
        stop(watch);
        QImage before;
        DESKTOP_TRY(desktop, !(before = listShot(QStringLiteral("4-held"))).isNull() || !list());
        // Down marks the next entry: once the list shows it, every repeat has come and gone.
        desktop.key(QStringLiteral("Down"));
        QImage after;
        DESKTOP_TRY(desktop, !list() || (!(after = listShot(QStringLiteral("5-marked"))).isNull() && after != before));
        QVERIFY2(!switched(), qPrintable(desktop.appOutput()));
        QVERIFY(list());
        QCOMPARE(server.requests("1009").size(), 1);
        desktop.key(QStringLiteral("Escape"));
        DESKTOP_TRY(desktop, !list() && desktop.popover());
        desktop.screenshot(QStringLiteral("6-closed"));
        QVERIFY2(!switched(), qPrintable(desktop.appOutput()));
        QCOMPARE(server.requests("1009").size(), 1);
    }

    // With no tray host at all the log says so and what to do; a tray that comes later gets the icon
    // and its own line.
    void noTrayHost_logLineThenIconWhenOneComes()
    {
        Desktop desktop(outputFolder(QStringLiteral("no-tray")));
        QVERIFY2(desktop.start(), "Xvfb and openbox (scripts/install-deps.sh installs them)");
        DESKTOP_TRY(desktop, desktop.hasWindowManager());
        PrivateBus bus;
        QVERIFY(bus.isRunning());
        desktop.startApp({ QStringLiteral("--no-update-check") }, bus.address());
        DESKTOP_TRY(desktop, desktop.appOutput().contains(QStringLiteral("系统托盘不可用")));
        desktop.screenshot(QStringLiteral("1-no-tray"));
        desktop.startTray(Desktop::Edge::top, QColor(0x20, 0x20, 0x20));
        DESKTOP_TRY(desktop, desktop.icon());
        DESKTOP_TRY(desktop, desktop.appOutput().contains(QStringLiteral("系统托盘已可用")));
        desktop.screenshot(QStringLiteral("2-tray-came"));
        QCOMPARE(desktop.appOutput().count(QStringLiteral("系统托盘不可用")), 1);
        QCOMPARE(desktop.appOutput().count(QStringLiteral("系统托盘已可用")), 1);
    }

    // Started without a display, then again in a desktop: the first hands over and quits as at
    // any quit, the second runs with its tray icon. One instance remains.
    void headlessThenDesktop_desktopTakesOver()
    {
        QProcess headless;
        tieToTest(headless);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char *name : { "DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM" })
            environment.remove(QString::fromLatin1(name));
        headless.setProcessEnvironment(environment);
        headless.setProcessChannelMode(QProcess::MergedChannels);
        headless.start(QStringLiteral(VERDANE_APP_BINARY), { QStringLiteral("--no-update-check") });
        QString output;
        const auto said = [&](const QString &text) {
            output += QString::fromUtf8(headless.readAll());
            return output.contains(text);
        };
        QTRY_VERIFY_WITH_TIMEOUT(said(QStringLiteral("系统睡眠/唤醒通知监听已启动")), kWaitMs);

        Desktop desktop(outputFolder(QStringLiteral("headless-then-desktop")));
        QVERIFY2(desktop.start(), "Xvfb and openbox (scripts/install-deps.sh installs them)");
        DESKTOP_TRY(desktop, desktop.hasWindowManager());
        PrivateBus bus;
        QVERIFY(bus.isRunning());
        desktop.startTray(Desktop::Edge::top, QColor(0x20, 0x20, 0x20));
        desktop.startApp({ QStringLiteral("--no-update-check") }, bus.address());
        QVERIFY(headless.waitForFinished(kWaitMs));
        said({});
        QVERIFY2(output.contains(QStringLiteral("本实例交接后退出")), qPrintable(output));
        QCOMPARE(headless.exitStatus(), QProcess::NormalExit);
        QCOMPARE(headless.exitCode(), 0);
        DESKTOP_TRY(desktop, desktop.icon());
        desktop.screenshot(QStringLiteral("1-icon"));
        QVERIFY(desktop.app().waitForStarted(kWaitMs));
        QCOMPARE(desktop.app().state(), QProcess::Running);
        DESKTOP_TRY(desktop, desktop.appOutput().contains(QStringLiteral("以无界面方式运行的实例正在交接")));
    }

    // The legacy status menu opens from the icon and stays open for a choice.
    void legacyMenu_clickLeavesItOpen()
    {
        Desktop desktop(outputFolder(QStringLiteral("legacy")));
        QVERIFY2(desktop.start(), "Xvfb and openbox (scripts/install-deps.sh installs them)");
        DESKTOP_TRY(desktop, desktop.hasWindowManager());
        PrivateBus bus;
        QVERIFY(bus.isRunning());
        // A panel that reserves no room: the menu opens under the pointer, where the click's release
        // lands on its first line.
        desktop.startTray(Desktop::Edge::top, QColor(0xe8, 0xe8, 0xe8), QStringLiteral("center"), false);
        desktop.startApp({ QStringLiteral("--legacy-ui"), QStringLiteral("--no-update-check") }, bus.address());
        DESKTOP_TRY(desktop, desktop.icon());
        const QRect icon = *desktop.icon();
        desktop.screenshot(QStringLiteral("1-icon"));
        // The menu opens at the pointer.
        const auto menu = [&]() -> std::optional<QRect> {
            for (const QRect &window : desktop.appWindows()) {
                if (window != icon && window.adjusted(-2, -2, 2, 2).contains(icon.center()))
                    return window;
            }
            return std::nullopt;
        };

        QElapsedTimer sinceClick;
        sinceClick.start();
        desktop.click(icon.center());
        DESKTOP_TRY(desktop, menu());
        desktop.screenshot(QStringLiteral("2-menu"));
        // Still open a second after the click, nothing picked.
        DESKTOP_TRY(desktop, sinceClick.elapsed() >= 1000);
        QVERIFY(menu());
        desktop.screenshot(QStringLiteral("3-menu-after-a-second"));
        // Escape reaches the menu after the click's release: once it has closed the menu, the
        // release has been handled, and it picked nothing.
        desktop.key(QStringLiteral("Escape"));
        DESKTOP_TRY(desktop, !menu());
        QCOMPARE(desktop.openedPages(), QString());
    }

    // Without any display the application starts on the offscreen platform and syncs as usual.
    void headless_startsWithoutADisplay_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("popover interface") << QStringList { "--no-update-check" };
        QTest::newRow("legacy interface") << QStringList { "--legacy-ui", "--no-update-check" };
    }

    void headless_startsWithoutADisplay()
    {
        QFETCH(QStringList, arguments);
        QProcess app;
        tieToTest(app);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char *name : { "DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM" })
            environment.remove(QString::fromLatin1(name));
        app.setProcessEnvironment(environment);
        app.setProcessChannelMode(QProcess::MergedChannels);
        app.start(QStringLiteral(VERDANE_APP_BINARY), arguments);
        QString output;
        const auto said = [&](const QString &text) {
            output += QString::fromUtf8(app.readAll());
            return output.contains(text);
        };
        QTRY_VERIFY_WITH_TIMEOUT(said(QStringLiteral("未检测到图形显示")), kWaitMs);
        // The sync controller has come up, and the launch has completed on the event loop.
        QTRY_VERIFY_WITH_TIMEOUT(said(QStringLiteral("系统睡眠/唤醒通知监听已启动")), kWaitMs);
        QVERIFY(output.contains(QStringLiteral("  - HTTP 地址: ")));
        QCOMPARE(output.count(QStringLiteral("未检测到图形显示")), 1);
        app.terminate();
        QVERIFY(app.waitForFinished(kWaitMs));
        QCOMPARE(app.exitStatus(), QProcess::NormalExit);
        QCOMPARE(app.exitCode(), 0);
    }
};

VERDANE_TEST_MAIN(TestDesktopSmoke)
#include "tst_desktopsmoke.moc"
