/*
 * Supplies default answers for the popover's intents, so that a subclass has to provide only the
 * pure virtual ones. The bodies keep no state: they complete at once, write a log line or end the
 * application. For the awaitable ones the result follows the Message convention, so the choice
 * between std::nullopt and unwiredText() decides whether the user is told that an intent did
 * nothing.
 */
#include "MenuBarIntentHandling.h"

#include "Logger.h"
#include "MenuBar/DesignSystem/MBLocalization.h"
#include "platform/DesktopIntegration.h"

QString MenuBarIntentHandling::unwiredText()
{
    return MBS(QStringLiteral("menubar.error.unwired"), QStringLiteral("该功能尚未接入，请稍后再试"));
}

QCoro::Task<MenuBarIntentHandling::Message> MenuBarIntentHandling::uploadToCloud()
{
    co_return std::nullopt;
}

QCoro::Task<MenuBarIntentHandling::Message> MenuBarIntentHandling::downloadFromCloud()
{
    co_return std::nullopt;
}

QCoro::Task<void> MenuBarIntentHandling::refreshProfile()
{
    // The bare co_return is what makes this body a coroutine and gives the caller a task to await;
    // an empty body would return no task at all.
    co_return;
}

QCoro::Task<MenuBarIntentHandling::Message> MenuBarIntentHandling::chooseBookmarkFile()
{
    co_return unwiredText();
}

QCoro::Task<MenuBarIntentHandling::Message> MenuBarIntentHandling::destroyAccount()
{
    co_return unwiredText();
}

void MenuBarIntentHandling::openStoreReviewPage()
{
    VLOG(QStringLiteral("[MenuBar] 意图 openStoreReviewPage 尚未接线"));
}

void MenuBarIntentHandling::openWebsite()
{
    VLOG(QStringLiteral("[MenuBar] 意图 openWebsite 尚未接线"));
}

void MenuBarIntentHandling::logout()
{
    // The default does the same as quit(), so a subclass that stays open after a logout has to
    // override it.
    DesktopIntegration::current().terminate();
}

QCoro::Task<MenuBarIntentHandling::Message> MenuBarIntentHandling::reportIssue(QString)
{
    co_return unwiredText();
}

void MenuBarIntentHandling::quit()
{
    DesktopIntegration::current().terminate();
}

QCoro::Task<MenuBarIntentHandling::Message> MenuBarIntentHandling::loadRecoverHistory()
{
    co_return std::nullopt;
}

QCoro::Task<MenuBarIntentHandling::Message> MenuBarIntentHandling::recoverHistory(MBHistoryRecord)
{
    co_return std::nullopt;
}

QCoro::Task<MenuBarIntentHandling::Message> MenuBarIntentHandling::setRecoverPermanent(MBHistoryRecord, QString, bool)
{
    co_return std::nullopt;
}

QCoro::Task<MenuBarIntentHandling::Message> MenuBarIntentHandling::submitSuggestion(QString)
{
    co_return std::nullopt;
}

QCoro::Task<MenuBarIntentHandling::Message> MenuBarIntentHandling::loadShares()
{
    co_return std::nullopt;
}

QCoro::Task<MenuBarIntentHandling::Message> MenuBarIntentHandling::copyShareLink(MBShareRecord)
{
    co_return unwiredText();
}

QCoro::Task<MenuBarIntentHandling::Message> MenuBarIntentHandling::deleteShare(MBShareRecord)
{
    co_return unwiredText();
}

QCoro::Task<MenuBarIntentHandling::Message> MenuBarIntentHandling::setSyncStrategy(BookmarkSyncPreference)
{
    // The preference is not stored: the default syncStrategy() keeps answering ignoreICloud.
    co_return unwiredText();
}
