/*
 * Runs the application's binary on the offscreen platform, one preview scenario per process, and
 * judges each run from outside, by how it exits and by the picture it leaves. The scenario table
 * says which screen a picture shows, and so which height and shade to expect; the sync heights are
 * measured on dashboard views built inside the test. Pictures are gathered by scenario name,
 * because the last step compares some of them in pairs and may replace them with new runs. A
 * separate test covers a run that has to end without exporting anything.
 */
#include "MenuBar/Components/MBToast.h"
#include "MenuBar/DesignSystem/MBColor.h"
#include "MenuBar/DesignSystem/MBLocalization.h"
#include "MenuBar/DesignSystem/MBMetrics.h"
#include "MenuBar/Screens/Sync/SyncDashboardView.h"
#include "TestEnvironment.h"

#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>

namespace {

// Chooses the height check: the login kinds must match to the pixel, the sync kinds within 2
// pixels, and other gets none, only the width and the corner colour. The kinds with notices add
// the height of the notice bar.
enum class Screen { login, loginWithNotices, sync, syncWithNotices, other };

struct Scenario
{
    // Serves as the command-line value, the picture's file name and the key in the picture map, so
    // it has to be unique: all runs write to one folder.
    QString name;
    Screen screen;
    bool panel = false; // a panel dims the screen
};

// Every scenario of the two screens, and the screen its picture shows.
const QList<Scenario> &scenarios()
{
    static const QList<Scenario> list {
        { "default", Screen::login },
        { "reset-password", Screen::login, true },
        { "test-login", Screen::login },
        { "notice-logged-out", Screen::loginWithNotices },
        { "notice", Screen::syncWithNotices },
        { "notice-empty", Screen::sync },
        { "sync", Screen::sync },
        { "upload-progress", Screen::sync },
        { "download-progress", Screen::sync },
        { "autosync-auto", Screen::sync },
        { "autosync-manual", Screen::sync },
        { "more-menu", Screen::sync },
        { "destroy-confirm", Screen::sync, true },
        { "logout-confirm", Screen::sync, true },
        { "store-review", Screen::sync },
        { "website", Screen::sync },
        { "status-icon", Screen::sync },
        { "settings", Screen::other },
        { "shares", Screen::other },
        { "shares-sample", Screen::other },
        { "shares-empty", Screen::other },
        { "shares-loading", Screen::other },
        { "strategy", Screen::other, true },
        { "strategy-apply", Screen::other },
        { "time-machine", Screen::other },
        { "subtab-repro", Screen::other },
        { "copy-share-link", Screen::other },
        { "clip-repro", Screen::other },
    };
    return list;
}

QProcess *startApp(const QStringList &arguments, const QString &tmp)
{
    // Has no parent, so the caller owns it and has to delete it.
    auto *app = new QProcess;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // The test looks for the picture in this same folder, which is why the caller passes it in.
    environment.insert(QStringLiteral("TMPDIR"), tmp);
    environment.remove(QStringLiteral("VERDANE_ENV_FILE"));
    // Nothing may reach a real server.
    for (const char *name : { "VERDANE_API_URL_CHINA_MAINLAND", "VERDANE_API_URL_INTERNATIONAL" })
        environment.insert(QString::fromLatin1(name), QStringLiteral("http://127.0.0.1:9/"));
    // Has to come before start(), since a process takes its environment when it is launched.
    app->setProcessEnvironment(environment);
    // Log lines on standard error are then part of readAll(), and a failed check can print them.
    app->setProcessChannelMode(QProcess::MergedChannels);
    // Returns without waiting for the run, which is what lets a batch work side by side.
    app->start(QStringLiteral(VERDANE_APP_BINARY), arguments);
    return app;
}

// A run that plays the scenario and writes its picture as "<name>.png" in the temporary folder.
QStringList exportArguments(const QString &name)
{
    return { QStringLiteral("--menubar-preview=") + name, QStringLiteral("--menubar-export"),
        name + QStringLiteral(".png") };
}

// Allows a difference of 3 in each of red, green and blue: 240 against 243 passes, 240 against 244
// does not. Alpha is not compared.
bool close(const QColor &a, const QColor &b)
{
    return std::abs(a.red() - b.red()) <= 3 && std::abs(a.green() - b.green()) <= 3
        && std::abs(a.blue() - b.blue()) <= 3;
}

} // namespace

// The screens' preview scenarios exported headless, each as its own run of the application.
class ScreenExportTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Works in two passes: batches of runs whose pictures are checked one by one, then comparisons
    // between pictures that must differ.
    void export_everyScenario()
    {
        QTemporaryDir tmp;
        SyncDashboardView dashboard;
        const qreal syncHeight = 50 + dashboard.intrinsicContentHeight();
        // With automatic sync on, the status may take a second line (as it does in English).
        SyncDashboardView autoSyncDashboard;
        autoSyncDashboard.setSyncStatus(MBS(QStringLiteral("conn.disconnected"), QStringLiteral("连接状态：已断开")),
            MBStatusTile::DotState::neutral);
        const qreal autoSyncHeight = 50 + autoSyncDashboard.intrinsicContentHeight();
        // In logical units, like the sync heights. A picture has twice as many pixels each way, so
        // a login screen without notices is 2 * 276 = 552 pixels high.
        const qreal loginHeight = 276;
        constexpr int batch = 4;
        const QList<Scenario> &all = scenarios();
        QHash<QString, QImage> pictures;
        for (qsizetype first = 0; first < all.size(); first += batch) {
            QList<std::pair<Scenario, QProcess *>> running;
            // The bound cuts the last batch short when the list's length is not a multiple of
            // four.
            for (qsizetype i = first; i < std::min(all.size(), first + batch); ++i) {
                const Scenario &scenario = all.at(i);
                running.append({ scenario, startApp(exportArguments(scenario.name), tmp.path()) });
            }
            // The whole batch is already running when the first wait begins, so waiting in turn
            // costs about as much as the slowest run.
            for (auto &[scenario, app] : running) {
                const std::unique_ptr<QProcess> owned(app);
                if (!app->waitForFinished(120000))
                    app->kill();
                const QString output = QString::fromUtf8(app->readAll());
                QVERIFY2(app->exitStatus() == QProcess::NormalExit && app->exitCode() == 0,
                    qPrintable(scenario.name + QLatin1Char('\n') + output));
                const QImage image(tmp.filePath(scenario.name + QStringLiteral(".png")));
                QVERIFY2(!image.isNull(), qPrintable(scenario.name));
                QCOMPARE(image.width(), 800);
                pictures.insert(scenario.name, image);
                const qreal bar
                    = scenario.screen == Screen::loginWithNotices || scenario.screen == Screen::syncWithNotices
                    ? MBMetrics::noticeBarHeight
                    : 0;
                if (scenario.screen == Screen::login || scenario.screen == Screen::loginWithNotices)
                    QCOMPARE(image.height(), int(std::lround(2 * (loginHeight + bar))));
                // Only automatic sync is measured against the view that has its status set. The
                // value is worked out for every scenario but used just for the sync kinds below.
                const qreal screenHeight = scenario.name == u"autosync-auto" ? autoSyncHeight : syncHeight;
                if (scenario.screen == Screen::sync || scenario.screen == Screen::syncWithNotices)
                    QVERIFY2(std::abs(image.height() - 2 * (screenHeight + bar)) <= 2,
                        qPrintable(QStringLiteral("%1: %2 vs %3")
                                       .arg(scenario.name)
                                       .arg(image.height())
                                       .arg(2 * (screenHeight + bar))));
                // The right of the tab row is the tab bar's background, dimmed under a panel.
                const QColor corner = image.pixelColor(600, 4);
                // The panel must darken the corner clearly: with a background lightness of 240,
                // the corner has to be below 220. Without a panel it must match the background
                // within the tolerance of close().
                if (scenario.panel)
                    QVERIFY2(
                        corner.lightness() < MBColor::tabBarBackground().lightness() - 20, qPrintable(scenario.name));
                else
                    QVERIFY2(close(corner, MBColor::tabBarBackground()),
                        qPrintable(scenario.name + QLatin1Char(' ') + corner.name()));
            }
        }
        // Scenarios that name different states show different pictures. A picture is taken a fixed
        // time after its scenario starts, so two that match are taken again, each run alone, in
        // case a busy machine kept a run from reaching its state in time.
        const auto exportAlone = [&tmp, &pictures](const QString &name) {
            const std::unique_ptr<QProcess> app(startApp(exportArguments(name), tmp.path()));
            if (!app->waitForFinished(120000))
                app->kill();
            // Replaces the earlier picture under the same name, so the loop below compares the new
            // one.
            pictures.insert(name, QImage(tmp.filePath(name + QStringLiteral(".png"))));
        };
        // Each name here must also be in scenarios(): a name without a picture would read as a
        // null image, and the comparison would mean nothing.
        for (const QStringList &group : { QStringList { "shares", "shares-loading", "copy-share-link" },
                 QStringList { "sync", "autosync-auto", "autosync-manual" } }) {
            for (qsizetype i = 0; i < group.size(); ++i)
                for (qsizetype j = i + 1; j < group.size(); ++j) {
                    // The condition is tested again after each round, so a pair that already
                    // differs costs no run and one that keeps matching gets two more rounds before
                    // the check fails.
                    for (int retake = 0; retake < 2 && pictures.value(group.at(i)) == pictures.value(group.at(j));
                         ++retake) {
                        exportAlone(group.at(i));
                        exportAlone(group.at(j));
                    }
                    QVERIFY2(pictures.value(group.at(i)) != pictures.value(group.at(j)),
                        qPrintable(group.at(i) + QStringLiteral(" = ") + group.at(j)));
                }
        }
    }

    void quitApp_quitsThroughTheHost()
    {
        QTemporaryDir tmp;
        const std::unique_ptr<QProcess> app(startApp({ QStringLiteral("--menubar-preview=quit-app") }, tmp.path()));
        // No export is requested here, so the process has to end by itself within the minute; a
        // run that stays open fails at this line.
        QVERIFY(app->waitForFinished(60000));
        QCOMPARE(app->exitStatus(), QProcess::NormalExit);
        QCOMPARE(app->exitCode(), 0);
    }
};

VERDANE_WIDGET_TEST_MAIN(ScreenExportTest)
#include "tst_screenexport.moc"
