/*
 * Runs the kit_gallery program once, then checks the pictures it wrote. initTestCase() points the
 * program at a temporary folder and lists the PNG files found there; the tests share that list and
 * folder, so they depend on the run having succeeded. They check the file names, then selected
 * picture sizes, then single pixels that tell one button state from another.
 */
#include "KitProbe.h"
#include "TestEnvironment.h"

#include "MenuBar/DesignSystem/MBColor.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

// The gallery program as a user runs it: headless, one picture per control and state.
class KitGalleryTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_output.isValid());
        QProcess gallery;
        // The environment set here replaces the inherited one completely, so it starts from a copy
        // and changes only two entries. TMPDIR leads the output into the test's folder, and the
        // offscreen platform needs no display.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("TMPDIR"), m_output.path());
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        gallery.setProcessEnvironment(environment);
        gallery.start(QStringLiteral(VERDANE_TEST_BINARY_DIR "/kit_gallery"), {});
        // Gives the program up to four minutes. A crash and a nonzero exit code are told apart by
        // the two checks that follow.
        QVERIFY(gallery.waitForFinished(240000));
        QCOMPARE(gallery.exitStatus(), QProcess::NormalExit);
        QCOMPARE(gallery.exitCode(), 0);
        m_files = QDir(m_output.path()).entryList({ QStringLiteral("*.png") }, QDir::Files);
    }

    void everyPictureIsNamedControlState()
    {
        QVERIFY(m_files.size() >= 70);
        // At least one hyphenated part must follow the leading letters: "checkbox-on.png" matches,
        // "checkbox.png" does not.
        static const QRegularExpression name(QStringLiteral("^[a-z]+(-[a-z0-9]+)+\\.png$"));
        for (const QString &file : m_files)
            QVERIFY2(name.match(file).hasMatch(), qPrintable(file));
    }

    void pictures_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QSize>("points"); // the control; the picture adds a 12-point margin all round
        QTest::newRow("button") << QStringLiteral("button-primary-rest.png") << QSize(180, 44);
        QTest::newRow("action progress") << QStringLiteral("actionbutton-upload-progress.png") << QSize(185, 50);
        QTest::newRow("icon pressed") << QStringLiteral("iconbutton-pressed.png") << QSize(28, 28);
        QTest::newRow("input editing") << QStringLiteral("inputfield-secure-editing.png") << QSize(300, 38);
        QTest::newRow("text area") << QStringLiteral("textarea-editing-overflow.png") << QSize(328, 100);
        QTest::newRow("tab bar") << QStringLiteral("tabbar-selected-last.png") << QSize(380, 42);
        QTest::newRow("panel busy") << QStringLiteral("modalpanel-busy.png") << QSize(400, 320);
        QTest::newRow("toast") << QStringLiteral("toast-error-long.png") << QSize(400, 160);
        // A size of -1 means that this dimension isn't checked.
        QTest::newRow("checkbox on") << QStringLiteral("checkbox-on.png") << QSize(-1, 18);
        QTest::newRow("empty state") << QStringLiteral("emptystate-shares-empty.png") << QSize(380, -1);
    }

    void pictures()
    {
        QFETCH(QString, file);
        QFETCH(QSize, points);
        QVERIFY2(m_files.contains(file), qPrintable(file));
        const QImage image(QDir(m_output.path()).filePath(file));
        // The margin adds 24 points in total and each point is two pixels. The 180 by 44 button
        // therefore gives 2 * (180 + 24) = 408 by 2 * (44 + 24) = 136 pixels.
        if (points.width() > 0)
            QCOMPARE(image.width(), 2 * (points.width() + 24));
        if (points.height() > 0)
            QCOMPARE(image.height(), 2 * (points.height() + 24));
    }

    // States reached by pointer events show in the pictures.
    void hoverAndPressShow()
    {
        // Skips the 12-point margin, then goes 6 points in and 22 down, at two pixels a point:
        // pixel (36, 68). For a 44-point button that is the middle row, near the left edge.
        const QPoint fill(2 * (12 + 6), 2 * (12 + 22));
        const auto at = [&](const QString &file) {
            return QImage(QDir(m_output.path()).filePath(file)).pixelColor(fill);
        };
        KIT_COMPARE_COLOR(at(QStringLiteral("button-primary-rest.png")), MBColor::primaryGreen());
        KIT_COMPARE_COLOR(at(QStringLiteral("button-primary-hover.png")), MBColor::primaryGreenPressed());
        KIT_COMPARE_COLOR(at(QStringLiteral("button-secondary-pressed.png")), MBColor::secondaryBluePressed());
    }

private:
    QTemporaryDir m_output;
    QStringList m_files;
};

VERDANE_WIDGET_TEST_MAIN(KitGalleryTest)
#include "tst_kitgallery.moc"
