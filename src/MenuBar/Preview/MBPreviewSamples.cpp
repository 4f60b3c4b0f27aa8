/*
 * Supplies the made-up data and the per-scenario settings of preview runs. The scenario name is
 * the key throughout: it decides the login and automatic sync at the start, how long an export
 * waits, and which sample guardedSample() puts into AppState. Shares and history are dated
 * relative to the current time, so two calls give different times, while the notices depend only
 * on the site address. Unknown names are accepted everywhere and get the defaults.
 */
#include "MBPreviewSamples.h"

#include "Timing.h"
#include "platform/ServerAddresses.h"

#include <QDateTime>
#include <QHash>

#include <cmath>

namespace {

constexpr double kSampleProgress = 0.62;
constexpr qint64 kSampleCloudBookmarks = 1286;
constexpr qint64 kSampleStorageUsed = 2'457'600;
constexpr qint64 kSampleSyncCount = 57;
// The sub-tab steps of the clip scenario's walk.
constexpr int kClipWalkSteps = 9;

// Negative days lie in the past: -1 gives the time 86,400,000 ms before now.
qint64 daysFromNowMs(double nowSeconds, int days)
{
    return qint64((nowSeconds + days * 86400.0) * 1000);
}

QString site(const char *path)
{
    return ServerAddresses::value(ServerAddresses::Name::SiteUrl) + QLatin1String(path);
}

QString supportAddress()
{
    // The host comes from the configured site address, so the mail address follows it.
    return QStringLiteral("support@") + ServerAddresses::url(ServerAddresses::Name::SiteUrl).host();
}

// One banner: a link styled as a 380 x 20 rounded strip around a line of white bold text.
QString banner(
    const QString &href, bool newTab, const QString &background, const QString &spanStyle, const QString &text)
{
    // The background is spliced in right before "border-radius", so it has to end with a semicolon
    // or be empty. All five values go into one arg() call, which does not look for place markers
    // inside the inserted texts.
    return QStringLiteral("<a href='%1'%2 style='display:flex;align-items:center;justify-content:center;width:380px;"
                          "height:20px;%3border-radius:6px;text-decoration:none;overflow:hidden;padding:0 12px;"
                          "box-sizing:border-box;'><span style='font-size:13px;font-weight:700;color:#fff;"
                          "white-space:nowrap;%4'>%5</span></a>")
        .arg(href, newTab ? QStringLiteral(" target='_blank'") : QString(), background, spanStyle, text);
}

// Compares the number of shares and not their contents, because the dates of a fresh
// previewShares() have moved on with the clock since the sample was applied.
bool sharesInPlace(const AppState &state, qsizetype count)
{
    return state.shares && state.shares->size() == count && !state.sharesLoadError;
}

} // namespace

const QString &MBPreviewSamples::demoAccountName()
{
    static const QString name = QStringLiteral("preview@example.com");
    return name;
}

QList<MBShareRecord> MBPreviewSamples::previewShares()
{
    // The clock is read once, so the rows keep exact distances from each other. Their second time
    // covers different cases: 0, two days ahead, sixty days ahead and three days past.
    const double now = double(QDateTime::currentMSecsSinceEpoch()) / 1000;
    return {
        { QStringLiteral("a7K2mQ9x"), QStringLiteral("小林的分享"), daysFromNowMs(now, -1), 0, 3, 82, true },
        { QStringLiteral("B3nV8pLw"), QStringLiteral("前端工具箱"), daysFromNowMs(now, -5), daysFromNowMs(now, 2), 17,
            46, false },
        { QStringLiteral("c9Xr4TzE"), QStringLiteral("给爸妈的常用网站"), daysFromNowMs(now, -16),
            daysFromNowMs(now, 60), 128, 12, false },
        { QStringLiteral("D5hJ1sYk"), QStringLiteral("旧项目资料"), daysFromNowMs(now, -90), daysFromNowMs(now, -3), 41,
            27, true },
    };
}

QList<DashHistoryRecord> MBPreviewSamples::previewHistory()
{
    const double now = double(QDateTime::currentMSecsSinceEpoch()) / 1000;
    // Fractions of a day are given in hours: 3 * 24 + 5 is 77 hours ago. The entries run from
    // newest to oldest.
    const auto hoursAgo = [now](double hours) { return qint64((now - hours * 3600) * 1000); };
    return {
        { hoursAgo(2), std::nullopt },
        { hoursAgo(26), QStringLiteral("整理前") },
        { hoursAgo(3 * 24 + 5), std::nullopt },
        { hoursAgo(9 * 24), std::nullopt },
        { hoursAgo(40 * 24), QStringLiteral("换电脑") },
    };
}

MBProfile MBPreviewSamples::previewProfile()
{
    return { kSampleCloudBookmarks, kSampleStorageUsed, 0, kSampleSyncCount };
}

QList<MBNoticeItem> MBPreviewSamples::previewNotices()
{
    // Used for both the link and the visible text of the second banner, so the two agree.
    const QString mail = supportAddress();
    return MBNoticeParser::parseAll({
        banner(site("/blog"), true, QStringLiteral("background:linear-gradient(135deg,#a855f7,#7c3aed);"),
            QStringLiteral("letter-spacing:0.5px;height:23px;"), QStringLiteral("📝 欢迎访问官方博客")),
        banner(QStringLiteral("mailto:") + mail, false, QStringLiteral("background-color:#14b8a6;"), QString(),
            QStringLiteral("✉ 作者 ") + mail),
        banner(site("/web"), true, QStringLiteral("background:linear-gradient(135deg,#1E9FFF,#1890FF);"), QString(),
            QStringLiteral("★ 新增网页版 ✔ 精美毛玻璃界面 · 拼音搜索 · 支持分享保护")),
    });
}

bool MBPreviewSamples::showsLoggedIn(const QString &scenario)
{
    // Names not listed count as logged out, among them "notice-logged-out", "default" and the
    // empty name of a run without a scenario. A new scenario that needs the account has to be
    // added here.
    static const QStringList names { "sync", "settings", "shares", "shares-sample", "shares-empty", "shares-loading",
        "autosync-auto", "autosync-manual", "strategy", "strategy-apply", "more-menu", "destroy-confirm",
        "logout-confirm", "store-review", "website", "time-machine", "subtab-repro", "copy-share-link", "status-icon",
        "clip-repro", "notice", "notice-empty", "upload-progress", "download-progress" };
    return names.contains(scenario);
}

bool MBPreviewSamples::startsWithAutoSync(const QString &scenario)
{
    // Just this one scenario starts with automatic sync off. Since MBPreviewHost remembers the
    // starting value, its push channel stays unconnected even after sync is switched on.
    return scenario != u"autosync-auto";
}

std::chrono::milliseconds MBPreviewSamples::exportDelay(const std::optional<QString> &scenario)
{
    using namespace Timing;
    if (!scenario || *scenario == u"default")
        return Ms(0);
    // The time of the last step each of these scenarios takes by itself. The clip walk counts its
    // 9 steps plus one more, so 10 intervals, and then the final log; kClipWalkSteps has to change
    // together with the walk.
    const QHash<QString, Ms> lastSteps {
        { QStringLiteral("time-machine"), kTimeMachineLayoutReportLate },
        { QStringLiteral("subtab-repro"), 3 * kSubTabReproStep },
        { QStringLiteral("clip-repro"), kClipReproStep * (kClipWalkSteps + 1) + kClipReproFinalLog },
        { QStringLiteral("copy-share-link"), kShareCopyRetry },
    };
    // A scenario without an entry gets a zero last step, so the wait is the longer of the general
    // delay and the settle time alone. For the others the settle time starts after their last
    // step.
    return std::max(scaled(kPreviewExportDelay), scaled(lastSteps.value(*scenario) + kPreviewExportSettle));
}

std::optional<MBPreviewSamples::GuardedSample> MBPreviewSamples::guardedSample(const QString &scenario)
{
    // Each entry pairs a function that puts the sample into the state with one that tells whether
    // it is still there. The two have to agree: the check must hold right after the sample is
    // applied. The table is built once, but the samples are made anew on each call.
    static const QHash<QString, GuardedSample> samples {
        { QStringLiteral("shares-sample"),
            { [](AppState &state) {
                 state.shares = previewShares();
                 state.sharesLoadError.reset();
             },
                [](const AppState &state) { return sharesInPlace(state, previewShares().size()); } } },
        { QStringLiteral("shares-empty"),
            { [](AppState &state) {
                 // An empty list means loaded with no shares, whereas "shares-loading" below has
                 // no list at all; the checks tell the two apart.
                 state.shares = QList<MBShareRecord>();
                 state.sharesLoadError.reset();
             },
                [](const AppState &state) { return sharesInPlace(state, 0); } } },
        { QStringLiteral("shares-loading"),
            { [](AppState &state) {
                 state.shares.reset();
                 state.sharesLoadError.reset();
             },
                [](const AppState &state) { return !state.shares && !state.sharesLoadError; } } },
        { QStringLiteral("notice"),
            { [](AppState &state) { state.notices = previewNotices(); },
                [](const AppState &state) { return state.notices == previewNotices(); } } },
        { QStringLiteral("notice-empty"),
            { [](AppState &state) { state.notices.clear(); },
                [](const AppState &state) { return state.notices.isEmpty(); } } },
        { QStringLiteral("notice-logged-out"),
            { [](AppState &state) {
                 state.notices = previewNotices();
                 // The check looks at the login as well, so a login that comes back counts as the
                 // sample being lost.
                 state.login = AppState::LoginState::loggedOut();
             },
                [](const AppState &state) {
                    return state.notices == previewNotices() && !state.login.isLoggedIn();
                } } },
        { QStringLiteral("upload-progress"),
            { [](AppState &state) { state.syncProgress = MBSyncProgress::upload(kSampleProgress); },
                [](const AppState &state) { return state.syncProgress == MBSyncProgress::upload(kSampleProgress); } } },
        { QStringLiteral("download-progress"),
            { [](AppState &state) { state.syncProgress = MBSyncProgress::download(kSampleProgress); },
                [](const AppState &state) {
                    return state.syncProgress == MBSyncProgress::download(kSampleProgress);
                } } },
    };
    const auto found = samples.constFind(scenario);
    if (found == samples.constEnd())
        return std::nullopt;
    return *found;
}
