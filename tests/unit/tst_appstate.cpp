/*
 * Exercises how two AppState values compare, how history, share and progress records work out
 * their answers, and how stored settings turn into table indexes. The equality rows hold
 * functions, and equality() applies one to each of two fresh states before comparing them. The
 * region, language and initial-state tests go through process-wide settings, which one test leaves
 * behind for the next, so each sets what it reads. No test before initialIsKept() may call
 * AppState::initial(), as the first result would then stem from other settings.
 */
#include "LanguageManager.h"
#include "MenuBar/State/AppState.h"
#include "MenuBar/State/MBOptions.h"
#include "TestEnvironment.h"
#include "platform/UserDefaults.h"

#include <cmath>
#include <functional>

using Change = std::function<void(AppState &)>;
// Test data travels through QVariant, so the function type must be a known metatype before
// addColumn and QFETCH can carry it.
Q_DECLARE_METATYPE(Change)

// The popover state value, its records and the region and language tables.
class AppStateTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void equality_data()
    {
        QTest::addColumn<Change>("left");
        QTest::addColumn<Change>("right");
        QTest::addColumn<bool>("equal");

        // Leaves its side as a default AppState, so a row can compare one changed field with the
        // untouched value.
        const auto nothing = [](AppState &) {};
        const auto at = [](std::chrono::nanoseconds offset) {
            return std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000) + offset);
        };

        QTest::newRow("fresh states") << Change(nothing) << Change(nothing) << true;
        QTest::newRow("upload time differs by a microsecond")
            << Change([&](AppState &s) { s.lastUploadAt = at(std::chrono::microseconds(0)); })
            << Change([&](AppState &s) { s.lastUploadAt = at(std::chrono::microseconds(1)); }) << false;
        QTest::newRow("same upload time") << Change([&](AppState &s) { s.lastUploadAt = at({}); })
                                          << Change([&](AppState &s) { s.lastUploadAt = at({}); }) << true;
        // Absent and present-but-empty are two different states here, so a broadcast that turns
        // one into the other counts as a change.
        QTest::newRow("shares absent vs empty")
            << Change(nothing) << Change([](AppState &s) { s.shares = QList<MBShareRecord>(); }) << false;
        // The fraction is 0.5 on both sides; the direction alone has to make the states differ.
        QTest::newRow("upload vs download at one half")
            << Change([](AppState &s) { s.syncProgress = MBSyncProgress::upload(0.5); })
            << Change([](AppState &s) { s.syncProgress = MBSyncProgress::download(0.5); }) << false;
        QTest::newRow("two uploads at one half")
            << Change([](AppState &s) { s.syncProgress = MBSyncProgress::upload(0.5); })
            << Change([](AppState &s) { s.syncProgress = MBSyncProgress::upload(0.5); }) << true;
        // NaN compares unequal to itself, so a state with NaN progress does not even equal one
        // built the same way.
        QTest::newRow("NaN progress equals nothing")
            << Change([](AppState &s) { s.syncProgress = MBSyncProgress::upload(std::nan("")); })
            << Change([](AppState &s) { s.syncProgress = MBSyncProgress::upload(std::nan("")); }) << false;
        QTest::newRow("logged in names compared exactly")
            << Change([](AppState &s) { s.login = AppState::LoginState::loggedIn(QStringLiteral("a")); })
            << Change([](AppState &s) { s.login = AppState::LoginState::loggedIn(QStringLiteral("A")); }) << false;
        // An empty name is still a login, so equality must look at the kind of login state and not
        // just at the name.
        QTest::newRow("logged in with empty name vs logged out")
            << Change([](AppState &s) { s.login = AppState::LoginState::loggedIn(QString()); }) << Change(nothing)
            << false;
        QTest::newRow("count zero vs absent")
            << Change([](AppState &s) { s.localBookmarkCount = 0; }) << Change(nothing) << false;
        // QString() inside the optional is an engaged value, so it differs from nullopt even
        // though isSaved() treats an empty tag as not saved.
        QTest::newRow("history tag absent vs empty") << Change([](AppState &s) {
            s.recover.records = { MBHistoryRecord { 5, std::nullopt } };
        }) << Change([](AppState &s) {
            s.recover.records = { MBHistoryRecord { 5, QString() } };
        }) << false;
        QTest::newRow("badge") << Change([](AppState &s) { s.syncBadge = SyncBadgeStatus::success; }) << Change(nothing)
                               << false;
        // Both notices agree in their other fields, so the row fails if the comparison leaves out
        // the optional second one.
        QTest::newRow("notice link") << Change([](AppState &s) {
            s.notices = { MBNoticeItem { QStringLiteral("n"), QStringLiteral("l"), {}, {} } };
        }) << Change([](AppState &s) {
            s.notices = { MBNoticeItem { QStringLiteral("n"), std::nullopt, {}, {} } };
        }) << false;
    }

    void equality()
    {
        QFETCH(Change, left);
        QFETCH(Change, right);
        QFETCH(bool, equal);
        AppState a;
        AppState b;
        left(a);
        right(b);
        QCOMPARE(a == b, equal);
    }

    void records()
    {
        QCOMPARE((MBHistoryRecord { -5, std::nullopt }).timeKey(), QStringLiteral("-5"));
        // A tag counts as saved when it has at least one character. It is not trimmed, so a single
        // space is enough.
        QVERIFY(!(MBHistoryRecord { 1, QString() }).isSaved());
        QVERIFY((MBHistoryRecord { 1, QStringLiteral(" ") }).isSaved());
        QCOMPARE((MBHistoryRecord { 1500, std::nullopt }).date().toMSecsSinceEpoch(), 1500);

        MBShareRecord share;
        // Zero and negative expiry times both mean that there is no expiry date; 1 is the smallest
        // value that gives one, a millisecond after the epoch.
        for (qint64 never : { 0, -1 }) {
            share.expireAtMs = never;
            QVERIFY(!share.expireDate());
        }
        share.expireAtMs = 1;
        QCOMPARE(share.expireDate()->toMSecsSinceEpoch(), 1);

        MBRecoverState recover;
        QCOMPARE(recover.savedCount(), 0);
        QCOMPARE(recover.savedQuota, 1);
        // Of the three records just the first has a non-empty tag; the absent and the empty one
        // are left out, which gives 1.
        recover.records = { { 1, QStringLiteral("kept") }, { 2, std::nullopt }, { 3, QString() } };
        QCOMPARE(recover.savedCount(), 1);

        QCOMPARE(MBSyncProgress::progress(MBSyncProgress::Kind::download, 0.7), MBSyncProgress::download(0.7));
        QCOMPARE(MBSyncProgress::none().value(), std::nullopt);
        QCOMPARE(MBSyncProgress::upload(0.25).value(), 0.25);
    }

    void savedRegionIndex_data()
    {
        // The column is an optional so that a missing setting and a stored empty string stay
        // separate rows, although both end at index 0.
        QTest::addColumn<std::optional<QString>>("saved");
        QTest::addColumn<qint64>("index");
        QTest::newRow("absent") << std::optional<QString>() << qint64(0);
        QTest::newRow("international") << std::optional(QStringLiteral("international")) << qint64(1);
        QTest::newRow("local") << std::optional(QStringLiteral("local")) << qint64(0);
        QTest::newRow("empty") << std::optional(QString()) << qint64(0);
        // The match is case-sensitive, and a value that matches no region falls back to index 0.
        QTest::newRow("case differs") << std::optional(QStringLiteral("International")) << qint64(0);
    }

    void savedRegionIndex()
    {
        QFETCH(std::optional<QString>, saved);
        QFETCH(qint64, index);
        // The stored setting outlives a row, so the absent case has to be made by removing the
        // key.
        if (saved)
            UserDefaults::standard().setString(QStringLiteral("selectedRegion"), *saved);
        else
            UserDefaults::standard().remove(QStringLiteral("selectedRegion"));
        QCOMPARE(MBOptions::savedRegionIndex(), index);
    }

    void savedLanguageIndex_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<qint64>("index");
        QTest::newRow("zh-Hant") << "zh-Hant" << qint64(1);
        QTest::newRow("en") << "en" << qint64(2);
        QTest::newRow("es") << "es" << qint64(6);
    }

    void savedLanguageIndex()
    {
        QFETCH(QString, language);
        QFETCH(qint64, index);
        LanguageManager::switchLanguage(language);
        QCOMPARE(MBOptions::savedLanguageIndex(), index);
    }

    void regionTitles()
    {
        LanguageManager::switchLanguage(QStringLiteral("zh-Hans"));
        QCOMPARE(MBOptions::Region { QStringLiteral("local") }.title(), QStringLiteral("本地"));
        // An id without a known title is shown as it stands.
        QCOMPARE(MBOptions::Region { QStringLiteral("mars") }.title(), QStringLiteral("mars"));
        // Kept before the language changes, since title() looks up its text in the language
        // current at the time of the call.
        const QString chinese = MBOptions::regions().at(1).title();
        LanguageManager::switchLanguage(QStringLiteral("en"));
        QVERIFY(MBOptions::regions().at(1).title() != chinese);
        // Language names are written in their own language, so this one stays the same while the
        // interface is English.
        QCOMPARE(MBOptions::languages().at(1).title, QStringLiteral("繁體中文"));
        QCOMPARE(MBOptions::languages().at(1).flagAsset, QStringLiteral("flag_cn"));
    }

    // Last: the initial state is taken once and kept.
    void initialIsKept()
    {
        // Both settings must be in place before the first call of initial(): "international" gives
        // region 1 and "ja" gives language 3.
        UserDefaults::standard().setString(QStringLiteral("selectedRegion"), QStringLiteral("international"));
        LanguageManager::switchLanguage(QStringLiteral("ja"));
        const AppState first = AppState::initial();
        QCOMPARE(first.regionIndex, 1);
        QCOMPARE(first.languageIndex, 3);
        QVERIFY(!(first == AppState()));
        // Without the key a fresh read would give region 0, so equality with the first result
        // shows that nothing was read again.
        UserDefaults::standard().remove(QStringLiteral("selectedRegion"));
        QCOMPARE(AppState::initial(), first);
    }
};

VERDANE_TEST_MAIN(AppStateTest)
#include "tst_appstate.moc"
