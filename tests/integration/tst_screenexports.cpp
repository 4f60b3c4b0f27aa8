/*
 * Checks preview scenarios by what the application logs, where the picture itself only has to
 * exist and be 800 pixels wide. Each data row names a scenario, a text its log must contain and a
 * step to look for ahead of the export line. The test function runs the binary once per row in a
 * fresh temporary folder, waits for it to end and then searches the collected output.
 */
#include "TestEnvironment.h"

#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

// The lines the settings and shares screens log in their preview scenarios, exported headless.
class TestScreenExports : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void export_showsTheScreen_data()
    {
        QTest::addColumn<QString>("scenario");
        // Matched as a plain substring, so a row may give just the stable start of a line and
        // leave the value after it unchecked, as the strategy rows do.
        QTest::addColumn<QString>("logged");
        // Logged before the picture is taken: the scenario's last step.
        QTest::addColumn<QString>("lastStep");
        QTest::newRow("settings") << "settings"
                                  << "[MenuBar] 历史版本已加载：5 条"
                                  << "";
        QTest::newRow("time-machine") << "time-machine"
                                      << "[MenuBar] 历史版本已加载：5 条"
                                      << "[D] 时间机器+2.5s";
        QTest::newRow("strategy") << "strategy"
                                  << "[MenuBar][预览] 当前下载策略 = "
                                  << "";
        QTest::newRow("strategy-apply") << "strategy-apply"
                                        << "[MenuBar] 下载策略 → "
                                        << "";
        QTest::newRow("subtab-repro") << "subtab-repro"
                                      << "[SubTabRepro] → 配置"
                                      << "[SubTabRepro] 终态";
        QTest::newRow("clip-repro") << "clip-repro"
                                    << "[P] 步"
                                    << "[D] 终态";
        QTest::newRow("shares") << "shares"
                                << "[MenuBar] 分享列表已加载：4 条"
                                << "[D] 分享+2.2s";
        // The spaces on both sides make the mode match as a whole word. The shares rows with a
        // mode wait for the same last step, so this text is what tells their states apart.
        QTest::newRow("shares-sample") << "shares-sample"
                                       << " mode=list "
                                       << "[D] 分享+2.2s";
        QTest::newRow("shares-empty") << "shares-empty"
                                      << " mode=empty "
                                      << "[D] 分享+2.2s";
        QTest::newRow("shares-loading") << "shares-loading"
                                        << " mode=loading "
                                        << "[D] 分享+2.2s";
        QTest::newRow("copy-share-link") << "copy-share-link"
                                         << "[MenuBar] 复制分享链接 ok=true"
                                         << "";
        QTest::newRow("autosync-manual") << "autosync-manual"
                                         << "[MenuBar] 自动同步 → 手动同步"
                                         << "[D] 自动同步=手动";
    }

    void export_showsTheScreen()
    {
        QFETCH(QString, scenario);
        QFETCH(QString, logged);
        QFETCH(QString, lastStep);
        // Declared before the process, so it is destroyed after it: the folder is not removed
        // while the application could still be writing there. Being new for each row, it cannot
        // hold another row's picture.
        QTemporaryDir tmp;
        QProcess app;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("TMPDIR"), tmp.path());
        app.setProcessEnvironment(environment);
        // Puts both output streams into one text, which the search for positions at the end
        // depends on.
        app.setProcessChannelMode(QProcess::MergedChannels);
        const QString name = scenario + QStringLiteral(".png");
        app.start(QStringLiteral(VERDANE_APP_BINARY),
            { QStringLiteral("--menubar-preview=") + scenario, QStringLiteral("--menubar-export"), name });
        QVERIFY(app.waitForFinished(60000));
        const QString output = QString::fromUtf8(app.readAll());
        QCOMPARE(app.exitCode(), 0);
        const QImage image(tmp.filePath(name));
        // Prints the log rather than the scenario's name, as the row's name is already part of a
        // failure report.
        QVERIFY2(!image.isNull(), qPrintable(output));
        QCOMPARE(image.width(), 800);
        QVERIFY2(output.contains(logged), qPrintable(output));
        // The samples answer every request: no failure is logged, and no error toast covers the screen.
        static const QRegularExpression failure(QStringLiteral("\\[MenuBar\\][^\\n]*失败"));
        // The pattern stays within one line: the word for failure counts only when it follows the
        // [MenuBar] tag on the same line, so the same word in other lines is ignored.
        QVERIFY2(!output.contains(failure), qPrintable(output));
        // The export line marks when the picture was written. Its position is -1 if the line is
        // absent, hence the test for >= 0 before the order is compared.
        const qsizetype exported = output.indexOf(QStringLiteral("快照已导出"));
        QVERIFY2(exported >= 0 && output.indexOf(lastStep) < exported, qPrintable(output));
    }
};

VERDANE_TEST_MAIN(TestScreenExports)
#include "tst_screenexports.moc"
