/*
 * Starts the built application with --menubar-export and judges it from outside by exit code,
 * output and the picture it leaves. runApp() points the child's temporary folder at a fresh
 * directory, so the tests know where the file must appear and can see whether anything was left
 * behind. The successful exports are also checked for size and for one pixel near the bottom edge.
 */
#include "MenuBar/Components/MBNoticePalette.h"
#include "MenuBar/Preview/MBPreviewSamples.h"
#include "TestEnvironment.h"

#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {

struct Run
{
    int exitCode = -1;
    QString output;
};

// Runs the application headless with the given options and its temporary folder in `tmp`.
Run runApp(const QStringList &arguments, const QString &tmp)
{
    QProcess app;
    // Starts from the current environment, so that the child keeps the settings it needs to load
    // and run, and changes two variables.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("TMPDIR"), tmp);
    app.setProcessEnvironment(environment);
    // Merges standard error into the output, so a message is found whichever channel it was
    // written to.
    app.setProcessChannelMode(QProcess::MergedChannels);
    app.start(QStringLiteral(VERDANE_APP_BINARY), arguments);
    if (!app.waitForFinished(60000))
        app.kill();
    // A crash has no useful exit code and becomes -1, which fails the checks for 0.
    return { app.exitStatus() == QProcess::NormalExit ? app.exitCode() : -1, QString::fromUtf8(app.readAll()) };
}

bool close(const QColor &a, const QColor &b)
{
    // Allows a difference of 3 in each colour channel, so 250 matches 247 and 251 does not. Alpha
    // is not compared.
    return std::abs(a.red() - b.red()) <= 3 && std::abs(a.green() - b.green()) <= 3
        && std::abs(a.blue() - b.blue()) <= 3;
}

} // namespace

class TestMenuBarExport : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void export_writesThePopover_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("noticeBar");
        // The folder does not exist, and the export must succeed anyway: just the last part of the
        // path is used, inside the temporary folder.
        QTest::newRow("no scenario, folder part dropped")
            << QStringList { "--menubar-export", "/no/such/folder/plain.png" } << "plain.png" << false;
        QTest::newRow("notice scenario") << QStringList { "--menubar-preview=notice", "--menubar-export", "notice.png" }
                                         << "notice.png" << true;
    }

    void export_writesThePopover()
    {
        QFETCH(QStringList, options);
        QFETCH(QString, name);
        QFETCH(bool, noticeBar);
        QTemporaryDir tmp;
        const Run run = runApp(options, tmp.path());
        QCOMPARE(run.exitCode, 0);
        const QImage image(tmp.filePath(name));
        QVERIFY2(!image.isNull(), qPrintable(run.output));
        QCOMPARE(image.width(), 800);
        // The width is fixed but the height follows the content, so it is taken from the picture
        // and must agree with the printed line.
        QVERIFY(run.output.contains(
            QStringLiteral("[MenuBar] 快照已导出 800x%1px → %2").arg(image.height()).arg(tmp.filePath(name))));
        // The bottom row is the notice pill's surface, or the popover's background below the login
        // screen's buttons without notices.
        const QList<MBNoticeItem> notices = MBPreviewSamples::previewNotices();
        const QColor expected = noticeBar ? MBNoticePalette::make(&notices.first()).surface : QColor(247, 247, 247);
        // The pill is sampled 28 pixels above the bottom edge, the plain background 6 pixels above
        // it. In a picture 600 pixels high that is row 572 or 594.
        const QColor found = image.pixelColor(60, image.height() - (noticeBar ? 28 : 6));
        QVERIFY2(close(found, expected), qPrintable(found.name() + " " + expected.name()));
    }

    // The last part of "/tmp/.." names a folder and the empty path has no last part, so neither
    // yields a file name.
    void export_failsWithoutAFileName_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("dot dot") << "/tmp/..";
        QTest::newRow("empty") << "";
    }

    void export_failsWithoutAFileName()
    {
        QFETCH(QString, path);
        QTemporaryDir tmp;
        const Run run = runApp({ QStringLiteral("--menubar-export"), path }, tmp.path());
        QVERIFY(run.exitCode != 0);
        QVERIFY2(run.output.contains(QStringLiteral("[MenuBar] 快照导出失败：")), qPrintable(run.output));
        // A failed export must leave no partial file.
        QCOMPARE(QDir(tmp.path()).entryList(QDir::Files), QStringList());
    }

    // A link planted under the picture's name is replaced, never written through.
    void export_replacesAPlantedLink()
    {
        QTemporaryDir tmp;
        QTemporaryDir elsewhere;
        // The target lies in a second folder, so a write that followed the link would change a
        // file outside the export folder.
        const QString victim = elsewhere.filePath(QStringLiteral("victim.txt"));
        QFile file(victim);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("keep");
        file.close();
        QVERIFY(QFile::link(victim, tmp.filePath(QStringLiteral("shot.png"))));
        const Run run = runApp({ QStringLiteral("--menubar-export"), QStringLiteral("shot.png") }, tmp.path());
        QCOMPARE(run.exitCode, 0);
        // Three things must hold: the name is no longer a link, it opens as a picture, and the old
        // target keeps its bytes.
        QVERIFY(!QFileInfo(tmp.filePath(QStringLiteral("shot.png"))).isSymLink());
        QVERIFY(!QImage(tmp.filePath(QStringLiteral("shot.png"))).isNull());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("keep"));
    }
};

VERDANE_WIDGET_TEST_MAIN(TestMenuBarExport)
#include "tst_menubarexport.moc"
