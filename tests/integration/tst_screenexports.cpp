#include "TestEnvironment.h"

#include <QImage>
#include <QProcess>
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
        QTest::addColumn<QString>("logged");
        QTest::newRow("settings") << "settings" << "";
        QTest::newRow("time-machine") << "time-machine" << "";
        QTest::newRow("strategy") << "strategy" << "[MenuBar][预览] 当前下载策略 = ";
        QTest::newRow("strategy-apply") << "strategy-apply" << "[MenuBar][预览] 当前下载策略 = ";
        QTest::newRow("subtab-repro") << "subtab-repro" << "[SubTabRepro] → 配置";
        QTest::newRow("clip-repro") << "clip-repro" << "[P] 步";
        QTest::newRow("shares") << "shares" << "[D] 分享+0.6s shares.view=";
        QTest::newRow("shares-sample") << "shares-sample" << " mode=list ";
        QTest::newRow("shares-empty") << "shares-empty" << " mode=empty ";
        QTest::newRow("shares-loading") << "shares-loading" << " mode=loading ";
        // No share list in this scenario: the hook is still looking when the picture is taken.
        QTest::newRow("copy-share-link") << "copy-share-link" << "";
    }

    void export_showsTheScreen()
    {
        QFETCH(QString, scenario);
        QFETCH(QString, logged);
        QTemporaryDir tmp;
        QProcess app;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("TMPDIR"), tmp.path());
        app.setProcessEnvironment(environment);
        app.setProcessChannelMode(QProcess::MergedChannels);
        const QString name = scenario + QStringLiteral(".png");
        app.start(QStringLiteral(VERDANE_APP_BINARY),
            { QStringLiteral("--menubar-preview=") + scenario, QStringLiteral("--menubar-export"), name });
        QVERIFY(app.waitForFinished(60000));
        const QString output = QString::fromUtf8(app.readAll());
        QCOMPARE(app.exitCode(), 0);
        const QImage image(tmp.filePath(name));
        QVERIFY2(!image.isNull(), qPrintable(output));
        QCOMPARE(image.width(), 800);
        QVERIFY2(output.contains(logged), qPrintable(output));
    }
};

VERDANE_TEST_MAIN(TestScreenExports)
#include "tst_screenexports.moc"
