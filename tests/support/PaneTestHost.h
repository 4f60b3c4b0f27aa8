/*
 * Lets tests drive two screens without real host work and check what they asked for. The
 * overridden operations that return a task go through answer(), which logs the call, picks the
 * reply and can hold the task back; the two open methods just log. A test sets `replies` under the
 * method's name before the call and reads `calls` afterwards. toastTexts() then gives the messages
 * found in the window.
 */
#pragma once

#include "MenuBar/Components/MBToast.h"
#include "MenuBar/State/AppStateStore.h"

#include <QCoroTimer>
#include <QMap>
#include <QStringList>

// A state store for the settings and shares screens: it records each host operation with its
// arguments and answers with a set message (none: success). While held, answers wait for release().
class PaneTestHost final : public AppStateStore
{
public:
    explicit PaneTestHost(AppState initialState = AppState()) : AppStateStore(std::move(initialState)) {}

    QStringList calls;
    QMap<QString, Message> replies;
    bool held = false;
    BookmarkSyncPreference strategy = BookmarkSyncPreference::ignoreICloud;

    void release() { held = false; }
    // Matches by prefix, so arguments can be left out of `name`. A name that begins another one
    // counts both: "openShare" also matches "openShareCreationPage", while "openShare(" does not.
    int count(const QString &name) const
    {
        return int(std::count_if(calls.cbegin(), calls.cend(), [&](const QString &call) { return call.startsWith(name); }));
    }

    QCoro::Task<Message> loadRecoverHistory() override { return answer(QStringLiteral("loadRecoverHistory")); }
    QCoro::Task<Message> recoverHistory(MBHistoryRecord record) override
    {
        return answer(QStringLiteral("recoverHistory"), record.timeKey());
    }
    QCoro::Task<Message> setRecoverPermanent(MBHistoryRecord record, QString tag, bool save) override
    {
        return answer(QStringLiteral("setRecoverPermanent"),
            record.timeKey() + QLatin1Char(',') + tag + QLatin1Char(',') + (save ? QStringLiteral("save") : QStringLiteral("release")));
    }
    QCoro::Task<Message> submitSuggestion(QString suggestion) override
    {
        return answer(QStringLiteral("submitSuggestion"), suggestion);
    }
    QCoro::Task<Message> loadShares() override { return answer(QStringLiteral("loadShares")); }
    QCoro::Task<Message> copyShareLink(MBShareRecord share) override
    {
        return answer(QStringLiteral("copyShareLink"), share.shareId);
    }
    QCoro::Task<Message> deleteShare(MBShareRecord share) override
    {
        return answer(QStringLiteral("deleteShare"), share.shareId);
    }
    void openShare(MBShareRecord share) override { calls.append(QStringLiteral("openShare(%1)").arg(share.shareId)); }
    void openShareCreationPage() override { calls.append(QStringLiteral("openShareCreationPage")); }
    BookmarkSyncPreference syncStrategy() const override { return strategy; }
    QCoro::Task<Message> setSyncStrategy(BookmarkSyncPreference preference) override
    {
        // A scripted reply stands for a refusal, so the strategy then keeps its old value. Without
        // one it changes at the call itself, even while the answer is held.
        const Message message = replies.value(QStringLiteral("setSyncStrategy"));
        if (!message)
            strategy = preference;
        return answer(QStringLiteral("setSyncStrategy"), preference.rawValue());
    }

private:
    QCoro::Task<Message> answer(QString name, QString argument = QString())
    {
        calls.append(name + QLatin1Char('(') + argument + QLatin1Char(')'));
        // Read before the wait: a reply set while the task is held comes too late for this call.
        const Message message = replies.value(name);
        // Polls, so release() takes effect at the next wake-up, which needs a running event loop.
        while (held)
            co_await QCoro::sleepFor(std::chrono::milliseconds(1));
        co_return message;
    }
};

// The texts of the toasts on show over the popover that holds `view`.
inline QStringList toastTexts(QWidget *view)
{
    QStringList texts;
    // The search starts at the window, not at `view`, so toasts that are not below `view` are
    // found too.
    for (const MBToast *toast : view->window()->findChildren<MBToast *>())
        texts.append(toast->text());
    return texts;
}
