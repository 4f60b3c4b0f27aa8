#include "TestEnvironment.h"
#include "platform/AlertPresenter.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

namespace {

// What the message box looked like once it was up and active.
struct Shown
{
    bool found = false;
    bool active = false;
    Qt::TextFormat messageFormat = Qt::AutoText;
    Qt::TextFormat informativeFormat = Qt::AutoText;
    bool opensLinks = true;
    QString informativeText;
};

} // namespace

// The message box the application shows its alerts with, driven from inside its own event loop.
class TestAlertPresenter : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void messageBox_plainTextInFront_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("informative");
        QTest::newRow("link in the notes") << "有新版本可用"
                                           << "新版本 9.9 已发布\n\n<a href=\"https://evil.test\">点此</a>";
        QTest::newRow("markup in the version") << "有新版本可用"
                                               << "新版本 <b>9.9</b><img src=\"/tmp/x.png\"> 已发布";
        QTest::newRow("rich text in the message") << "<h1>有新版本</h1>"
                                                  << "plain";
    }

    void messageBox_plainTextInFront()
    {
        QFETCH(QString, message);
        QFETCH(QString, informative);
        Alert alert;
        alert.messageText = message;
        alert.informativeText = informative;
        alert.buttons = QStringList { QStringLiteral("下载并重启"), QStringLiteral("稍后") };

        // The box runs its own loop: a probe in it looks once the box is active (or after a long
        // wait, so a box that never comes to the front still ends) and answers "later".
        Shown shown;
        QElapsedTimer clock;
        clock.start();
        QTimer probe;
        probe.setInterval(0);
        connect(&probe, &QTimer::timeout, &probe, [&] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box || (!box->isActiveWindow() && clock.elapsed() < 20000))
                return;
            probe.stop();
            shown.found = true;
            shown.active = box->isActiveWindow();
            if (auto *label = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_label")))
                shown.messageFormat = label->textFormat();
            if (auto *label = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_informativelabel"))) {
                shown.informativeFormat = label->textFormat();
                shown.opensLinks = label->openExternalLinks();
                shown.informativeText = label->text();
            }
            for (QAbstractButton *button : box->buttons()) {
                if (button->text() == QStringLiteral("稍后"))
                    button->click();
            }
        });
        probe.start();

        const int answer = AlertPresenter::current().runModal(alert);

        QVERIFY(shown.found);
        QCOMPARE(answer, 1);
        QVERIFY(shown.active);
        QCOMPARE(shown.messageFormat, Qt::PlainText);
        QCOMPARE(shown.informativeFormat, Qt::PlainText);
        QVERIFY(!shown.opensLinks);
        QCOMPARE(shown.informativeText, informative);
    }
};

VERDANE_WIDGET_TEST_MAIN(TestAlertPresenter)
#include "tst_alertpresenter.moc"
