/*
 * Starts the real application binary as a child process, once per interface, and judges it solely
 * by the log file it writes. Settings, environment and a prepared account file are put in place
 * first, the test waits for one start-up line, kills the process and then searches the finished
 * text. The data directory is a temporary one for each row, so no log carries over.
 */
#include "TestEnvironment.h"
#include "TestFiles.h"
#include "platform/UserDefaults.h"

#include <QProcess>
#include <QTemporaryDir>

namespace {

// The process is killed as soon as this line is seen, so the other lines checked must have been
// logged by then.
const QString kStartedLine = QStringLiteral("系统睡眠/唤醒通知监听已启动");
const QString kPassword = QStringLiteral("envSecret-93");

} // namespace

// The application started offscreen in both interfaces: the legacy window exists in both, and
// only "--legacy-ui" shows it.
class LegacyProcessTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void start_data()
    {
        QTest::addColumn<bool>("legacy");
        QTest::newRow("menu-bar interface") << false;
        QTest::newRow("legacy interface") << true;
    }

    void start()
    {
        QFETCH(bool, legacy);
        QTemporaryDir data;
        const QString envFile = data.filePath(QStringLiteral("dev.env"));
        // The file holds the account on its first line and the password on its second; the account
        // must appear in the log and the password must not.
        TestFiles::writeRaw(envFile, QStringLiteral("dev-account\n%1\n").arg(kPassword).toUtf8());
        UserDefaults::standard().setString(QStringLiteral("selectedRegion"), QStringLiteral("local"));
        // The child is a separate process, so the stored region has to be written out before it
        // starts.
        UserDefaults::standard().synchronize();

        QProcess app;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_DATA_HOME"), data.path());
        environment.insert(QStringLiteral("VERDANE_AUTO_ANSWER_ALERTS"), QStringLiteral("1"));
        environment.insert(QStringLiteral("VERDANE_ENV_FILE"), envFile);
        environment.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent/bus"));
        environment.insert(QStringLiteral("VERDANE_API_URL_CHINA_MAINLAND"), QStringLiteral("http://127.0.0.1:9"));
        app.setProcessEnvironment(environment);
        app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QStringList arguments { QStringLiteral("--no-update-check") };
        if (legacy)
            arguments << QStringLiteral("--legacy-ui");
        app.start(QStringLiteral(VERDANE_APP_BINARY), arguments);
        const QString logPath = data.filePath(QStringLiteral("Verdane/verdane_run.log"));
        // Reads the file again on each call, so the polling below sees lines as the child adds
        // them.
        const auto log = [&logPath] { return QString::fromUtf8(TestFiles::readRaw(logPath)); };
        QTRY_VERIFY_WITH_TIMEOUT(log().contains(kStartedLine), 30000);
        app.kill();
        app.waitForFinished(10000);
        const QString text = log();

        QVERIFY2(text.contains(QStringLiteral("找到RegionSelector控件")), qPrintable(text));
        QVERIFY(text.contains(QStringLiteral("已将保存的地区从 local 重置为 china_mainland")));
        QVERIFY(text.contains(QStringLiteral("EnvConfig: 已从 .env 预填登录账号 dev-account")));
        QVERIFY(!text.contains(kPassword));
        // Offscreen there is no tray: the legacy menu moves into the window instead.
        QCOMPARE(text.contains(QStringLiteral("系统托盘不可用")), legacy);
        // Each of these two lines belongs to one interface, so finding the wrong one means the
        // argument was not honoured.
        QCOMPARE(text.contains(QStringLiteral("菜单栏模式：未登录")), !legacy);
        // The form is relabelled once at start-up, and again when the window shows.
        QCOMPARE(text.count(QStringLiteral("localizeLoginUI: 应用代码本地化")), legacy ? 2 : 1);
    }
};

VERDANE_TEST_MAIN(LegacyProcessTest)
#include "tst_legacyprocess.moc"
