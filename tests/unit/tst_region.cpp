/*
 * Checks how a region identifier becomes a server address, and how the choice moves between a
 * ViewController, its pop-up and the saved settings. The addresses come from environment variables
 * set once. Before each test the saved region is cleared, lastVersion gets a marker value and the
 * end of the log is noted. A test then drives a controller through start-up, an explicit choice or
 * a pop-up change, and compares the address, stored values, selection or new log text. Settings
 * and log file are shared by the tests, so they depend on that reset, not on their order.
 */
#include "Logger.h"
#include "TestEnvironment.h"
#include "ViewController/ViewController.h"
#include "platform/UserDefaults.h"

#include <QComboBox>
#include <QFile>
#include <QWidget>

namespace {

// The three addresses differ, so comparing an address also proves which region was resolved.
const QString kChina = QStringLiteral("https://cn.example.test");
const QString kInternational = QStringLiteral("https://intl.example.test");
const QString kLocal = QStringLiteral("http://192.168.7.7:8080");

UserDefaults &defaults()
{
    return UserDefaults::standard();
}

// A legacy pop-up with the three regions, "china_mainland" selected.
QComboBox *makePopup(QWidget *parent = nullptr)
{
    // Without a parent the caller owns the pop-up, hence the unique_ptr in the tests; with one,
    // the parent widget deletes it.
    auto *popup = new QComboBox(parent);
    // QComboBox makes the first item added to an empty box current, so no setCurrentIndex is
    // needed to select this one.
    popup->addItem(QStringLiteral("中国大陆"), QStringLiteral("china_mainland"));
    popup->addItem(QStringLiteral("国际"), QStringLiteral("international"));
    popup->addItem(QStringLiteral("本地"), QStringLiteral("local"));
    return popup;
}

// addItem stores its data under Qt::UserRole, so this finds the identifier only while
// kRegionIdentifierRole is that same role. With no current item or no data the result is an empty
// string.
QString identifierAt(const QComboBox &popup)
{
    return popup.currentData(ViewController::kRegionIdentifierRole).toString();
}

} // namespace

// Region choice, its saved value and the selected server address.
class RegionTest : public QObject
{
    Q_OBJECT

private:
    // Byte offset into the log file where the text of interest begins. init() sets it, and a test
    // may move it forward to leave out its own earlier messages.
    qint64 m_logStart = 0;

    QString logSinceStart()
    {
        // Buffered messages must reach the file first, or the read below could miss what the
        // controller has just logged.
        Logger::flush();
        QFile file(*Logger::logFileURL());
        if (!file.open(QIODevice::ReadOnly))
            return {};
        file.seek(m_logStart);
        return QString::fromUtf8(file.readAll());
    }

private Q_SLOTS:
    // Qt Test runs this once before the first test, so the variables are in place before a
    // controller resolves an address.
    void initTestCase()
    {
        qputenv("VERDANE_API_URL_CHINA_MAINLAND", kChina.toUtf8());
        qputenv("VERDANE_API_URL_INTERNATIONAL", kInternational.toUtf8());
        qputenv("VERDANE_API_URL_LOCAL", kLocal.toUtf8());
    }

    // Qt Test runs this before every test function and again for every data row, so no row sees
    // the region saved by the one before.
    void init()
    {
        defaults().remove(QStringLiteral("selectedRegion"));
        // 42 is a marker: it is still there when the region stays the same, and reads as 0 once a
        // different region has been stored.
        defaults().setInteger(QStringLiteral("lastVersion"), 42);
        // Flushing before taking the size keeps late messages of the previous test out of this
        // test's part of the log.
        Logger::flush();
        m_logStart = QFile(*Logger::logFileURL()).size();
    }

    void resolvedServerURL_data()
    {
        QTest::addColumn<QString>("region");
        QTest::addColumn<QString>("address");
        QTest::newRow("china") << "china_mainland" << kChina;
        QTest::newRow("international") << "international" << kInternational;
        QTest::newRow("local") << "local" << kLocal;
        // Identifiers are matched with case, so "International" is unknown and falls back to the
        // China address, as the empty one does.
        QTest::newRow("case differs") << "International" << kChina;
        QTest::newRow("empty") << "" << kChina;
    }

    void resolvedServerURL()
    {
        QFETCH(QString, region);
        QFETCH(QString, address);
        QCOMPARE(ViewController::resolvedServerURL(region), address);
    }

    // The address is already valid after construction, before any set-up call, while pop-up and
    // view are still unset.
    void newController_startsAtChinaMainland()
    {
        const ViewController controller;
        QCOMPARE(controller.selectedServerURL, kChina);
        QVERIFY(controller.regionSelector.isNull());
        QVERIFY(!controller.view());
    }

    // Without the pop-up the saved value decides; "local" then survives the start.
    void withoutPopup_data()
    {
        QTest::addColumn<QString>("saved"); // empty: nothing saved
        QTest::addColumn<QString>("argument"); // empty: none, as at start
        QTest::addColumn<QString>("region");
        QTest::addColumn<QString>("address");
        QTest::addColumn<qint64>("lastVersion");

        // Having nothing saved counts as a change: the default region is written and lastVersion
        // goes from 42 to 0.
        QTest::newRow("first run") << ""
                                   << ""
                                   << "china_mainland" << kChina << qint64(0);
        QTest::newRow("saved kept") << "international"
                                    << ""
                                    << "international" << kInternational << qint64(42);
        QTest::newRow("saved local survives") << "local"
                                              << ""
                                              << "local" << kLocal << qint64(42);
        QTest::newRow("explicit local") << "china_mainland"
                                        << "local"
                                        << "local" << kLocal << qint64(0);
        // Choosing the region that is already saved is no change, so the marker 42 stays.
        QTest::newRow("same again") << "international"
                                    << "international"
                                    << "international" << kInternational << qint64(42);
        // The comparison with the saved value respects case too, so this is a change and
        // lastVersion becomes 0. The identifier is stored unaltered, although its address is the
        // fallback.
        QTest::newRow("unknown kept as given") << "china_mainland"
                                               << "China_Mainland"
                                               << "China_Mainland" << kChina << qint64(0);
    }

    void withoutPopup()
    {
        QFETCH(QString, saved);
        QFETCH(QString, argument);
        QFETCH(QString, region);
        QFETCH(QString, address);
        QFETCH(qint64, lastVersion);
        if (!saved.isEmpty())
            defaults().setString(QStringLiteral("selectedRegion"), saved);

        ViewController controller;
        // An empty argument column takes the start-up path, which works from the saved value;
        // otherwise the identifier is passed as an explicit choice.
        if (argument.isEmpty())
            controller.setupRegionSelector();
        else
            controller.updateSelectedServerURL(argument);

        QCOMPARE(controller.selectedServerURL, address);
        QCOMPARE(defaults().string(QStringLiteral("selectedRegion")), std::optional(region));
        QCOMPARE(defaults().integer(QStringLiteral("lastVersion")), lastVersion);
        QCOMPARE(UserDefaults(UserDefaults::standardPath()).string(QStringLiteral("selectedRegion")),
            std::optional(region)); // synchronised to disk
    }

    // The log marks the fallback address as the default node and names the identifier exactly as
    // it was passed.
    void unknownIdentifier_loggedAsDefaultNode()
    {
        ViewController controller;
        controller.updateSelectedServerURL(QStringLiteral("China_Mainland"));
        QVERIFY(logSinceStart().contains(QStringLiteral("Selected Server URL: ") + kChina
            + QStringLiteral(" (默认节点，finalIdentifier: China_Mainland)")));
    }

    // Unlike the start without a pop-up, this one does not keep "local": the item is removed,
    // leaving two of three, and the saved value is rewritten to match.
    void popupAtStart_savedLocalIsReset()
    {
        defaults().setString(QStringLiteral("selectedRegion"), QStringLiteral("local"));
        std::unique_ptr<QComboBox> popup(makePopup());
        // Starts on "international", so ending on "china_mainland" shows that the controller moved
        // the selection.
        popup->setCurrentIndex(1);
        ViewController controller;
        controller.regionSelector = popup.get();

        controller.setupRegionSelector();

        QCOMPARE(popup->count(), 2);
        QCOMPARE(popup->findData(QStringLiteral("local")), -1);
        QCOMPARE(identifierAt(*popup), QStringLiteral("china_mainland"));
        QCOMPARE(defaults().string(QStringLiteral("selectedRegion")), std::optional<QString>("china_mainland"));
        QCOMPARE(controller.selectedServerURL, kChina);
        QVERIFY(logSinceStart().contains(QStringLiteral("已将保存的地区从 local 重置为 china_mainland")));
    }

    // With nothing saved, start-up overrides even a pop-up that already shows "international", and
    // the new region resets lastVersion to 0.
    void popupAtFirstRun_selectsChinaMainland()
    {
        std::unique_ptr<QComboBox> popup(makePopup());
        popup->setCurrentIndex(1);
        ViewController controller;
        controller.regionSelector = popup.get();

        controller.setupRegionSelector();

        QCOMPARE(identifierAt(*popup), QStringLiteral("china_mainland"));
        QCOMPARE(defaults().string(QStringLiteral("selectedRegion")), std::optional<QString>("china_mainland"));
        QCOMPARE(defaults().integer(QStringLiteral("lastVersion")), 0);
    }

    // The pop-up follows every explicit choice it can show; without an argument its selection wins.
    void popupMirrorsExplicitChoices()
    {
        std::unique_ptr<QComboBox> popup(makePopup());
        ViewController controller;
        controller.regionSelector = popup.get();
        controller.setupRegionSelector(); // drops "local"

        controller.updateSelectedServerURL(QStringLiteral("international"));
        QCOMPARE(identifierAt(*popup), QStringLiteral("international"));
        QVERIFY(logSinceStart().contains(QStringLiteral("已同步 regionSelector 选中项到: 国际 (international)")));

        // Skips the synchronisation message just checked, so the next check sees only what the
        // repeated choice logs. logSinceStart() has already flushed, so the size is current.
        m_logStart = QFile(*Logger::logFileURL()).size();
        controller.updateSelectedServerURL(QStringLiteral("international"));
        QVERIFY(!logSinceStart().contains(QStringLiteral("已同步")));

        // The item was dropped at set-up, so address and saved value change to "local" while the
        // pop-up stays on "international".
        controller.updateSelectedServerURL(QStringLiteral("local"));
        QCOMPARE(controller.selectedServerURL, kLocal);
        QCOMPARE(defaults().string(QStringLiteral("selectedRegion")), std::optional<QString>("local"));
        QCOMPARE(identifierAt(*popup), QStringLiteral("international"));
        QVERIFY(logSinceStart().contains(QStringLiteral("regionSelector 中没有标识符 local 的菜单项，未同步选中项")));

        // Without an argument the pop-up's "international" replaces the "local" saved a moment
        // ago.
        controller.updateSelectedServerURL();
        QCOMPARE(defaults().string(QStringLiteral("selectedRegion")), std::optional<QString>("international"));
        QCOMPARE(controller.selectedServerURL, kInternational);
    }

    // The order is branch, unrelated, byItems, then byName. The unrelated box comes first but is
    // passed over, since its item carries no region identifier. The two candidates select
    // different regions, so the address tells which one was used.
    void viewTree_firstPopupDepthFirstWins()
    {
        QWidget root;
        auto *branch = new QWidget(&root);
        auto *unrelated = new QComboBox(branch);
        unrelated->addItem(QStringLiteral("x"), QStringLiteral("other"));
        QComboBox *byItems = makePopup(branch);
        byItems->setCurrentIndex(1);
        QComboBox *byName = makePopup(&root);
        byName->setObjectName(QStringLiteral("RegionSelector"));
        byName->setCurrentIndex(2);
        ViewController controller;
        controller.setView(&root);

        controller.updateSelectedServerURL();
        QCOMPARE(controller.selectedServerURL, kInternational);

        // Deleting a child also removes it from its parent, so root will not delete it again. The
        // next call must then reach byName, whose index 2 is "local".
        delete byItems;
        controller.updateSelectedServerURL();
        QCOMPARE(controller.selectedServerURL, kLocal);
    }

    void selectionChanged_data()
    {
        QTest::addColumn<bool>("withIdentifier");
        QTest::addColumn<bool>("connected");
        QTest::addColumn<QStringList>("calls");
        QTest::addColumn<QString>("region");

        const QString international = kInternational;
        // The order matters: the old channel is closed first, and the recorded address shows that
        // the new one was selected before setup ran.
        QTest::newRow("connected") << true << true << QStringList { "disconnect", "setup " + international }
                                   << "international";
        QTest::newRow("not connected") << true << false << QStringList { "isConnected" } << "international";
        // An item without an identifier leaves the saved region alone and triggers neither
        // disconnect nor setup, even while connected.
        QTest::newRow("item without identifier") << false << true << QStringList() << "china_mainland";
    }

    void selectionChanged()
    {
        QFETCH(bool, withIdentifier);
        QFETCH(bool, connected);
        QFETCH(QStringList, calls);
        QFETCH(QString, region);
        defaults().setString(QStringLiteral("selectedRegion"), QStringLiteral("china_mainland"));
        QComboBox popup;
        popup.addItem(QStringLiteral("中国大陆"), QStringLiteral("china_mainland"));
        popup.addItem(QStringLiteral("国际"), withIdentifier ? QVariant(QStringLiteral("international")) : QVariant());
        popup.setCurrentIndex(1);
        ViewController controller;
        controller.regionSelector = &popup;
        QStringList seen;
        // The callbacks hold references to this function's locals, so they may run only while the
        // test function is active.
        controller.setPushChannelControl({
            [&] {
                // The query is recorded only when it answers no. The "not connected" row thus
                // proves that the controller asked once and then did nothing, while the
                // "connected" row lists just the two actions.
                if (!connected)
                    seen.append(QStringLiteral("isConnected"));
                return connected;
            },
            [&] { seen.append(QStringLiteral("disconnect")); },
            [&] { seen.append(QStringLiteral("setup ") + controller.selectedServerURL); },
        });

        controller.regionSelectionChanged(&popup);

        QCOMPARE(seen, calls);
        QCOMPARE(defaults().string(QStringLiteral("selectedRegion")), std::optional(region));
    }
};

VERDANE_WIDGET_TEST_MAIN(RegionTest)
#include "tst_region.moc"
