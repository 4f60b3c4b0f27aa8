#pragma once

#include "MenuBar/State/AppStateStore.h"

#include <QList>
#include <QStringList>
#include <QUrl>

// A state store that records the intents the popover frame makes on opening, on a notice click
// and from the transfer and delete buttons instead of carrying them out.
class FakeMenuBarHost final : public AppStateStore
{
public:
    explicit FakeMenuBarHost(AppState initialState = AppState())
        : AppStateStore(std::move(initialState))
    { }

    void refreshLocalBookmarkCount() override { calls.append(QStringLiteral("refreshLocalBookmarkCount")); }
    void syncOnAppear() override { calls.append(QStringLiteral("syncOnAppear")); }
    QCoro::Task<void> refreshProfile() override
    {
        calls.append(QStringLiteral("refreshProfile"));
        co_return;
    }
    void openExternal(const QUrl &url) override { openedURLs.append(url); }
    void setAutoSyncEnabled(bool on) override
    {
        calls.append(QStringLiteral("setAutoSyncEnabled(%1)").arg(on ? "true" : "false"));
    }
    void quit() override { calls.append(QStringLiteral("quit")); }
    QCoro::Task<Message> uploadToCloud() override
    {
        calls.append(QStringLiteral("uploadToCloud"));
        co_return std::nullopt;
    }
    QCoro::Task<Message> downloadFromCloud() override
    {
        calls.append(QStringLiteral("downloadFromCloud"));
        co_return std::nullopt;
    }
    QCoro::Task<Message> deleteShare(MBShareRecord share) override
    {
        calls.append(QStringLiteral("deleteShare(%1)").arg(share.shareId));
        co_return std::nullopt;
    }

    QStringList calls;
    QList<QUrl> openedURLs;
};
