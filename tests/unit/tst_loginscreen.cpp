/*
 * Drives the login screen against a fake host and checks what the user would see and what the host
 * was asked to do. Each test builds a ScreenTestHost, puts a LoginScreenViewController on it, acts
 * through fields, buttons or events, then compares the texts in host.calls, the toasts and the
 * widget states. With host.holding set, a request stays unanswered until host.release(), which
 * makes the busy state observable; settle() or a QTRY macro lets an answer reach the screen before
 * it is checked. Expected texts are Chinese, so the tests depend on the zh-Hans language set
 * between them.
 */
#include "LanguageManager.h"
#include "LogCapture.h"
#include "MenuBar/Components/MBButton.h"
#include "MenuBar/Components/MBIconButton.h"
#include "MenuBar/Components/MBInputField.h"
#include "MenuBar/Components/MBLinkButton.h"
#include "MenuBar/Components/MBModalPanel.h"
#include "MenuBar/Components/MBPlainTextField.h"
#include "MenuBar/Components/MBPopupRow.h"
#include "MenuBar/Components/MBTabBar.h"
#include "MenuBar/Components/MBToast.h"
#include "MenuBar/Screens/Login/LoginScreenViewController.h"
#include "ScreenProbe.h"
#include "ScreenTestHost.h"
#include "TestEnvironment.h"
#include "TestFiles.h"
#include "Timing.h"

#include <QComboBox>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QWheelEvent>
#include <QtTest>

namespace {

using ScreenProbe::openPanel;
using ScreenProbe::settle;
using ScreenProbe::toastIn;

// Observing starts before view(), so the host's state is already known when the view is loaded.
// The screen keeps working with the host's address: callers declare the host first, so that it is
// destroyed after the screen.
std::shared_ptr<LoginScreenViewController> makeScreen(ScreenTestHost &host)
{
    auto screen = std::make_shared<LoginScreenViewController>(&host);
    screen->startObservingHost();
    screen->view();
    return screen;
}

// Sets the value in one go, without key events, so tabs and line breaks from the data rows are not
// interpreted as keystrokes.
void type(MBInputField *field, const QString &text)
{
    field->setStringValue(text);
}

} // namespace

// QtTest runs the private slots as tests and feeds each one from the slot of the same name ending
// in _data, if there is one. A failed QCOMPARE or QVERIFY returns from the slot at once, so global
// state is restored in cleanup() and not at the end of a test.
class LoginScreenTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        Timing::setScale(0.02);
        LanguageManager::switchLanguage(QStringLiteral("zh-Hans"));
    }
    // Runs after every test and every data row, also after a failure. It undoes the two
    // process-wide changes tests make: the credentials path, which points into a temporary
    // directory that is gone by then, and the language.
    void cleanup()
    {
        qunsetenv("VERDANE_ENV_FILE");
        LanguageManager::switchLanguage(QStringLiteral("zh-Hans"));
    }

    // The address loses blanks and tabs at both ends, the password is sent as typed; an incomplete
    // form sends nothing and never goes busy.
    void submit_trimsAndRefusesEmpty_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("password");
        // The exact text expected in host.calls. An empty value means the form is refused, and the
        // test derives the button states and the toast from that.
        QTest::addColumn<QString>("sent");
        QTest::newRow("blanks and tabs around the address, spaces in the password")
            << " \tann@example.test\u3000 "
            << " pass word "
            << "login(ann@example.test| pass word )";
        // Only blanks and tabs are cut. QString::trimmed() would also remove the line break and
        // fail this row.
        QTest::newRow("line breaks stay") << "ann@example.test\n"
                                          << "pw"
                                          << "login(ann@example.test\n|pw)";
        // A no-break space, a tab and plain spaces are all cut, which leaves an empty address, so
        // the form counts as incomplete despite the typed characters.
        QTest::newRow("address of spaces") << " \u00a0\t "
                                           << "pw"
                                           << "";
        QTest::newRow("no password") << "ann@example.test"
                                     << ""
                                     << "";
        QTest::newRow("nothing") << ""
                                 << ""
                                 << "";
    }

    void submit_trimsAndRefusesEmpty()
    {
        QFETCH(QString, address);
        QFETCH(QString, password);
        QFETCH(QString, sent);
        ScreenTestHost host;
        // Holds the answer back; otherwise the request could finish before the disabled buttons
        // are checked.
        host.holding = true;
        const auto screen = makeScreen(host);
        type(screen->usernameField(), address);
        type(screen->passwordField(), password);
        screen->loginButton()->click();
        // Comparing whole lists checks the number of requests as well as their content: exactly
        // one for a complete form, none for a refused one.
        QCOMPARE(host.calls.filter(QStringLiteral("login(")), sent.isEmpty() ? QStringList() : QStringList { sent });
        // Busy only while a request runs.
        QCOMPARE(screen->loginButton()->isEnabled(), sent.isEmpty());
        QCOMPARE(screen->registerButton()->isEnabled(), sent.isEmpty());
        QCOMPARE(screen->forgotButton()->isEnabled(), sent.isEmpty());
        // Quitting and editing stay possible while a request is pending, so these two are checked
        // without regard to sent.
        QVERIFY(screen->quitButton()->isEnabled());
        QVERIFY(screen->usernameField()->isEnabled());
        if (sent.isEmpty())
            QCOMPARE(toastIn(screen->view())->text(), QStringLiteral("请填写账号和密码"));
        // For a refused row nothing is pending, and the checks after this must hold all the same.
        host.release();
        settle();
        QVERIFY(screen->loginButton()->isEnabled());
        // The fields keep what was typed.
        QCOMPARE(screen->passwordField()->stringValue(), password);
    }

    void submit_answerToToast_data()
    {
        QTest::addColumn<bool>("isRegister");
        // Empty stands for success: the test then leaves host.answers untouched. Any other text is
        // the error the host replies with.
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("toast");
        // MBToast::Kind is carried as an int, so the enum needs no meta-type declaration to serve
        // as a column.
        QTest::addColumn<int>("kind");
        QTest::newRow("login fails, markup shown literally") << false << "<i>账号或密码错误</i>"
                                                             << "<i>账号或密码错误</i>" << int(MBToast::Kind::error);
        QTest::newRow("login succeeds") << false << ""
                                        << "登录成功" << int(MBToast::Kind::success);
        QTest::newRow("registration succeeds") << true << ""
                                               << "注册成功" << int(MBToast::Kind::success);
    }

    void submit_answerToToast()
    {
        QFETCH(bool, isRegister);
        QFETCH(QString, answer);
        ScreenTestHost host;
        if (!answer.isEmpty())
            host.answers.insert(isRegister ? QStringLiteral("register") : QStringLiteral("login"), answer);
        const auto screen = makeScreen(host);
        type(screen->usernameField(), QStringLiteral("ann@example.test"));
        type(screen->passwordField(), QStringLiteral("pw"));
        (isRegister ? screen->registerButton() : screen->loginButton())->click();
        settle();
        // Guards against the two buttons being swapped: the login rows must leave no register
        // call, the registration row exactly one.
        QCOMPARE(host.calls.filter(QStringLiteral("register(")).size(), isRegister ? 1 : 0);
        MBToast *toast = toastIn(screen->view());
        QVERIFY(toast);
        // QTEST compares with the column of that name in the current data row.
        QTEST(toast->text(), "toast");
        QTEST(int(toast->kind()), "kind");
    }

    // Return in either field logs in; only the registration button registers.
    void returnKey_logsIn()
    {
        ScreenTestHost host;
        const auto screen = makeScreen(host);
        type(screen->usernameField(), QStringLiteral("ann@example.test"));
        type(screen->passwordField(), QStringLiteral("pw"));
        // settle() inside the loop lets the first login finish. Without it the second Return could
        // meet a busy screen and be ignored, giving one login instead of two.
        for (MBInputField *field : { screen->usernameField(), screen->passwordField() }) {
            // The key goes to the inner QLineEdit, the widget that handles typing, not to the
            // MBInputField around it.
            QTest::keyClick(field->findChild<QLineEdit *>(), Qt::Key_Return);
            settle();
        }
        QCOMPARE(host.calls.filter(QStringLiteral("login(")).size(), 2);
        QCOMPARE(host.calls.filter(QStringLiteral("register(")).size(), 0);

        // While a login runs, Return in either field sends nothing more; once it answered, it does.
        host.holding = true;
        QLineEdit *password = screen->passwordField()->findChild<QLineEdit *>();
        QTest::keyClick(password, Qt::Key_Return);
        QVERIFY(!screen->loginButton()->isEnabled());
        for (MBInputField *field : { screen->usernameField(), screen->passwordField() })
            QTest::keyClick(field->findChild<QLineEdit *>(), Qt::Key_Return);
        // Two logins from the loop plus the held one make three; the two Returns pressed while
        // busy add nothing.
        QCOMPARE(host.calls.filter(QStringLiteral("login(")).size(), 3);
        host.release();
        QTRY_VERIFY(screen->loginButton()->isEnabled());
        QTest::keyClick(password, Qt::Key_Return);
        // Needs no settle(): a call is recorded when the request starts, not when it is answered.
        QCOMPARE(host.calls.filter(QStringLiteral("login(")).size(), 4);
    }

    void passwordField_isSecure()
    {
        ScreenTestHost host;
        const auto screen = makeScreen(host);
        QVERIFY(screen->passwordField()->isSecure());
        // Checks the real line edit too, since the flag on the wrapper alone would not prove that
        // the characters are masked.
        QCOMPARE(screen->passwordField()->findChild<QLineEdit *>()->echoMode(), QLineEdit::Password);
        QVERIFY(!screen->usernameField()->isSecure());
    }

    void reset_panel_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("prefilled");
        QTest::newRow("trimmed address") << "  ann@example.test\t"
                                         << "ann@example.test";
        QTest::newRow("empty address") << ""
                                       << "";
    }

    void reset_panel()
    {
        QFETCH(QString, address);
        QFETCH(QString, prefilled);
        ScreenTestHost host;
        // The reset is made to fail with a text of its own, so the last check can tell its toast
        // from others.
        host.answers.insert(QStringLiteral("reset"), QStringLiteral("邮箱未注册"));
        const auto screen = makeScreen(host);
        type(screen->usernameField(), address);
        screen->forgotButton()->click();
        MBModalPanel *panel = openPanel(screen->view());
        QVERIFY(panel);
        auto *field = panel->findChild<MBPlainTextField *>();
        QCOMPARE(field->stringValue(), prefilled);
        // Return in the panel's field submits nothing.
        QTest::keyClick(field->findChild<QLineEdit *>(), Qt::Key_Return);
        QCOMPARE(host.calls.filter(QStringLiteral("reset(")).size(), 0);
        // The row without an address first submits the empty field: the panel must stay open, and
        // no request may be sent, as the count at the end is still 1. Then an address is filled in
        // so that both rows go on alike.
        if (prefilled.isEmpty()) {
            panel->primaryButton()->click();
            QCOMPARE(toastIn(screen->view())->text(), QStringLiteral("请输入邮箱地址"));
            QVERIFY(openPanel(screen->view()));
            field->setStringValue(QStringLiteral(" bob@example.test "));
        }
        // A click beside the busy panel closes it; the request goes on and its toast still shows.
        host.holding = true;
        panel->primaryButton()->click();
        QVERIFY(!panel->primaryButton()->isEnabled());
        // The point is in the panel widget's own coordinates, in its top left corner and so
        // outside the visible box. The click comes before release(), so the answer arrives when
        // the panel has already been dismissed.
        QTest::mouseClick(panel, Qt::LeftButton, {}, QPoint(2, 2));
        host.release();
        settle();
        QTRY_VERIFY(!openPanel(screen->view()));
        QCOMPARE(host.calls.filter(QStringLiteral("reset(")).size(), 1);
        // The condition is evaluated anew on each retry. The null check comes first because the
        // toast may not be there yet, and the text is compared because the empty-address row has
        // already shown a different toast.
        QTRY_VERIFY(toastIn(screen->view()) && toastIn(screen->view())->text() == QStringLiteral("邮箱未注册"));
    }

    // Choices always reach the host; broadcasts set the rows silently, also before the view loads.
    void rows()
    {
        AppState state;
        state.regionIndex = 1;
        state.languageIndex = 2;
        ScreenTestHost host(state);
        // Built by hand instead of with makeScreen(), so that the rows can be checked after
        // observing starts but before view() is called.
        auto screen = std::make_shared<LoginScreenViewController>(&host);
        screen->startObservingHost();
        QCOMPARE(screen->regionRow()->selectedIndex(), 1);
        QCOMPARE(screen->languageRow()->selectedIndex(), 2);
        screen->view();
        // Every language has its flag.
        for (int i = 0; i < screen->languageRow()->popup()->count(); ++i)
            QVERIFY(!screen->languageRow()->popup()->itemIcon(i).isNull());
        // The row must follow the host without reporting the change back, or a broadcast would
        // come back as a user's choice.
        host.update([](AppState &changed) { changed.regionIndex = 0; });
        QCOMPARE(screen->regionRow()->selectedIndex(), 0);
        QVERIFY(host.calls.filter(QStringLiteral("select")).isEmpty());
        // The wheel over a row and the arrows on a closed list switch nothing.
        QComboBox *regions = screen->regionRow()->popup();
        const QPointF at = QRectF(regions->rect()).center();
        // An angle delta of -120 is one notch downwards. The region is at index 0, so a combo box
        // that reacted would move on to 1 and the check would notice.
        QWheelEvent wheel(at, regions->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
            Qt::NoScrollPhase, false);
        QApplication::sendEvent(regions, &wheel);
        QTest::keyClick(screen->languageRow()->popup(), Qt::Key_Down);
        QCOMPARE(screen->regionRow()->selectedIndex(), 0);
        QCOMPARE(screen->languageRow()->selectedIndex(), 2);
        QVERIFY(host.calls.filter(QStringLiteral("select")).isEmpty());
        // Both emitted indices are the ones already selected. They must still reach the host, so a
        // shortcut that drops unchanged choices would fail here.
        Q_EMIT screen->regionRow()->popup()->activated(0);
        Q_EMIT screen->languageRow()->popup()->activated(2);
        QCOMPARE(host.calls.filter(QStringLiteral("select")),
            (QStringList { QStringLiteral("selectRegion(0)"), QStringLiteral("selectLanguage(2)") }));
        screen->quitButton()->click();
        QCOMPARE(host.count(QStringLiteral("quit")), 1);
    }

    void geometry_fitsTheChain()
    {
        ScreenTestHost host;
        const auto screen = makeScreen(host);
        QCOMPARE(screen->preferredContentHeight(), 276.0);
        QCOMPARE(screen->view()->size(), QSize(400, 276));
        // The region row covers x 10 to 163, and the language row starts at 174, which leaves a
        // gap of 10. Row widths depend on the titles, so these numbers belong to zh-Hans.
        QCOMPARE(screen->regionRow()->geometry(), QRect(10, 165, 154, 38));
        QCOMPARE(screen->languageRow()->x(), 174);
        QCOMPARE(screen->loginButton()->width(), 185);
        QCOMPARE(screen->tabBar()->items().size(), 1);
    }

    void regionAndLanguageRows_showTheirTitles_data()
    {
        QTest::addColumn<QString>("language");
        for (const char *language : { "zh-Hans", "zh-Hant", "en", "ja", "ko", "de", "es" })
            QTest::newRow(language) << QString::fromLatin1(language);
    }

    // Each row is as wide as its longest title needs, in every language.
    void regionAndLanguageRows_showTheirTitles()
    {
        QFETCH(QString, language);
        // Switched before the screen is built, so the rows are laid out with this language's
        // titles.
        LanguageManager::switchLanguage(language);
        ScreenTestHost host;
        const auto screen = makeScreen(host);
        for (MBPopupRow *row : { screen->regionRow(), screen->languageRow() })
            QVERIFY2(row->width() >= row->sizeHint().width(),
                qPrintable(QStringLiteral("%1 < %2").arg(row->width()).arg(row->sizeHint().width())));
        // QRect::right() is x + width - 1, so the rows may touch but not overlap.
        QVERIFY(screen->regionRow()->geometry().right() < screen->languageRow()->x());
    }

    // The developer credentials file fills both fields before the screen shows, and the log names
    // the account only; the test login takes the same file at run time and sends nothing without it.
    void prefill_andTestLogin()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("dev.env"));
        // The account is on the first line and the password on the second.
        TestFiles::writeRaw(path, QByteArray("tester@example.test\nsecretpass\n"));
        {
            // The first half runs without a credentials file. Its own scope ends this host, log
            // and screen before the second half creates fresh ones.
            ScreenTestHost host;
            LogCapture log;
            const auto screen = makeScreen(host);
            QCOMPARE(screen->usernameField()->stringValue(), QString());
            QVERIFY(host.calls.filter(QStringLiteral("login(")).isEmpty());
            screen->runLoginDiagnostic();
            QCOMPARE(host.calls.filter(QStringLiteral("login(")).size(), 0);
            QVERIFY(log.contains(QStringLiteral("测试登录需要开发者凭据文件")));
        }
        // Must be set before makeScreen(), since the fields are filled while the screen is being
        // built.
        qputenv("VERDANE_ENV_FILE", path.toUtf8());
        ScreenTestHost host;
        // Capturing starts before makeScreen() because the prefill message is logged during that
        // call.
        LogCapture log;
        const auto screen = makeScreen(host);
        QCOMPARE(screen->usernameField()->stringValue(), QStringLiteral("tester@example.test"));
        QCOMPARE(screen->passwordField()->stringValue(), QStringLiteral("secretpass"));
        QVERIFY(log.contains(QStringLiteral("[MenuBar] 已从 .env 预填登录账号 tester@example.test")));
        screen->runLoginDiagnostic();
        settle();
        QCOMPARE(host.calls.filter(QStringLiteral("login(")),
            QStringList { QStringLiteral("login(tester@example.test|secretpass)") });
        // Checked last, so it covers the log of both the prefill and the test login.
        QVERIFY(!log.contains(QStringLiteral("secretpass")));
    }
};

// The .moc include after this is needed because a Q_OBJECT class is defined in a .cpp file;
// without it the meta-object code is missing at link time.
VERDANE_WIDGET_TEST_MAIN(LoginScreenTest)
#include "tst_loginscreen.moc"
