#include "TestEnvironment.h"

#include <QProcess>
#include <QTemporaryDir>

// The quit waits for the worker threads within its bound, then ends the process whatever they do.
class tst_WorkerThreads : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void endBy_endsTheProcessWhateverTheWorkDoes_data()
    {
        QTest::addColumn<QString>("work");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<bool>("logged");
        QTest::newRow("work that never ends") << QStringLiteral("stuck") << 7 << true;
        QTest::newRow("work that ended") << QStringLiteral("done") << 0 << false;
    }

    void endBy_endsTheProcessWhateverTheWorkDoes()
    {
        QFETCH(QString, work);
        QFETCH(int, exitCode);
        QFETCH(bool, logged);
        QTemporaryDir data;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_DATA_HOME"), data.path());
        QProcess program;
        program.setProcessEnvironment(environment);
        program.start(QStringLiteral(VERDANE_TEST_BINARY_DIR "/WorkAtQuit"), { work });
        // A bound far above the 100 ms the program waits: it only ends a program that hangs.
        QVERIFY(program.waitForFinished(120000));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), exitCode);
        const QString printed = QString::fromUtf8(program.readAllStandardOutput());
        QCOMPARE(printed.contains(QStringLiteral("⏹️ 后台任务未在退出时限内结束，立即退出，未完成的工作下次启动时继续")), logged);
    }
};

VERDANE_TEST_MAIN(tst_WorkerThreads)
#include "tst_workerthreads.moc"
