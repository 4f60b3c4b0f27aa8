#include "TestEnvironment.h"
#include "TestFiles.h"

#include "LanguageManager.h"

#include <QProcess>

#include <csignal>
#include <memory>

namespace {

const QString kStartedLine = QStringLiteral("系统睡眠/唤醒通知监听已启动");

// The application itself, started with its own data folder (and so its own run log); the lock
// lives in the shared runtime folder.
class App
{
public:
    App(const QString &dataHome, const QStringList &arguments)
        : m_logPath(dataHome + QStringLiteral("/Verdane/verdane_run.log"))
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_DATA_HOME"), dataHome);
        environment.insert(QStringLiteral("VERDANE_AUTO_ANSWER_ALERTS"), QStringLiteral("1"));
        environment.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent/bus"));
        m_process.setProcessEnvironment(environment);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(
            QStringLiteral(VERDANE_APP_BINARY), QStringList { QStringLiteral("--no-update-check") } + arguments);
    }

    ~App()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(10000);
        }
    }

    QString log() const { return QString::fromUtf8(TestFiles::readRaw(m_logPath)); }
    bool isRunning() const { return m_process.state() == QProcess::Running; }
    QProcess &process() { return m_process; }

private:
    QString m_logPath;
    QProcess m_process;
};

} // namespace

class TestSingleInstance : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_root;
    int m_count = 0;

    std::unique_ptr<App> start(const QStringList &arguments = {})
    {
        return std::make_unique<App>(m_root.filePath(QString::number(++m_count)), arguments);
    }

private Q_SLOTS:
    void second_alertsAndQuits_firstRunsOn()
    {
        const auto first = start();
        QTRY_VERIFY_WITH_TIMEOUT(first->log().contains(kStartedLine), 20000);

        const auto second = start();
        QVERIFY(second->process().waitForFinished(20000));
        QCOMPARE(second->process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(second->process().exitCode(), 0);
        const QString alertLine
            = QStringLiteral("[Alert] %1 | %2 -> %3")
                  .arg(LanguageManager::verdane_localizedString(QStringLiteral("alert.already_running.title"), {}),
                      LanguageManager::verdane_localizedString(QStringLiteral("alert.already_running.info"), {}),
                      LanguageManager::verdane_localizedString(QStringLiteral("common.ok"), {}));
        QVERIFY2(second->log().contains(alertLine), qPrintable(second->log()));
        QVERIFY(!second->log().contains(kStartedLine));
        QVERIFY(first->isRunning());
        QVERIFY(!first->log().contains(QStringLiteral("检查更新")));
    }

    void preview_coexists()
    {
        const auto first = start();
        QTRY_VERIFY_WITH_TIMEOUT(first->log().contains(kStartedLine), 20000);
        const auto preview = start({ QStringLiteral("--menubar-preview") });
        QTRY_VERIFY_WITH_TIMEOUT(preview->log().contains(kStartedLine), 20000);
        QVERIFY(!preview->log().contains(QStringLiteral("[Alert]")));
        QVERIFY(first->isRunning());
        QVERIFY(preview->isRunning());
    }

    void terminationSignal_quitsInOrder()
    {
        const auto app = start();
        QTRY_VERIFY_WITH_TIMEOUT(app->log().contains(kStartedLine), 20000);
        app->process().terminate();
        QVERIFY(app->process().waitForFinished(20000));
        QCOMPARE(app->process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(app->process().exitCode(), 0);
        QCOMPARE(app->log().count(QStringLiteral("正在断开 WebSocket 连接...")), 1);
    }

    void deadHoldersLock_blocksNothing()
    {
        {
            const auto killed = start();
            QTRY_VERIFY_WITH_TIMEOUT(killed->log().contains(kStartedLine), 20000);
            ::kill(pid_t(killed->process().processId()), SIGKILL);
            QVERIFY(killed->process().waitForFinished(10000));
        }
        const auto next = start();
        QTRY_VERIFY_WITH_TIMEOUT(next->log().contains(kStartedLine), 20000);
        QVERIFY(!next->log().contains(QStringLiteral("[Alert]")));
    }
};

VERDANE_TEST_MAIN(TestSingleInstance)
#include "tst_singleinstance.moc"
