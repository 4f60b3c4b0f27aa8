#pragma once

#include "TestFiles.h"
#include "TreeLiteral.h"
#include "ViewController/ViewController.h"
#include "platform/AlertPresenter.h"
#include "platform/NotificationCenter.h"
#include "platform/OpenPanel.h"
#include "platform/PlistCodec.h"
#include "platform/UserDefaults.h"

#include <QDir>
#include <QList>
#include <QVariant>

#include <mutex>
#include <optional>

// Fixtures for tests of the sync controller.
namespace ControllerTestKit {

// "$HOME/Library/Safari/Bookmarks.plist", its folder made.
inline QString safariBookmarksPath()
{
    const QString folder = QDir::homePath() + QStringLiteral("/Library/Safari");
    QDir().mkpath(folder);
    return folder + QStringLiteral("/Bookmarks.plist");
}

// A bookmark file whose top level holds `topLevel` in tree-literal notation, e.g.
// "BookmarksBar[a b]", written in binary.
inline void writeBookmarkFile(const QString &path, const QString &topLevel)
{
    TestFiles::writeRaw(path, PlistCodec::writeBinary(PlistValue(TreeLiteral::fileRoot(topLevel))));
}

// Saves a grant of the file for the account of `token`, as choosing it would.
inline void grantFileTo(const QString &token, const QString &path)
{
    UserDefaults &defaults = UserDefaults::standard();
    const QString key = ViewController::bookmarkGrantKey(token);
    defaults.set(key, PlistValue(*ViewController::makeBookmarkData(QUrl::fromLocalFile(path))));
    defaults.setString(key + QStringLiteral("_filename"), QStringLiteral("Bookmarks.plist"));
    defaults.synchronize();
}

// Records the user-info value under `key` of every posting of a notification.
template <typename T> class NotificationRecorder
{
public:
    NotificationRecorder(const QString &name, const QString &key)
        : m_token(NotificationCenter::defaultCenter().addObserver(
            name, [this, key](const NotificationCenter::Notification &notification) {
                std::lock_guard lock(m_mutex);
                m_values.append(notification.userInfo.value(key).template value<T>());
            }))
    { }
    ~NotificationRecorder() { NotificationCenter::defaultCenter().removeObserver(m_token); }

    QList<T> values() const
    {
        std::lock_guard lock(m_mutex);
        return m_values;
    }
    qsizetype count() const { return values().size(); }
    void clear()
    {
        std::lock_guard lock(m_mutex);
        m_values.clear();
    }

private:
    NotificationCenter::Token m_token;
    mutable std::mutex m_mutex;
    QList<T> m_values;
};

// Answers every alert with a fixed button and keeps what it was shown; installed while it lives.
class RecordingAlertPresenter final : public AlertPresenter
{
public:
    explicit RecordingAlertPresenter(int answer = 1)
        : m_answer(answer)
    {
        AlertPresenter::setCurrent(this);
    }
    ~RecordingAlertPresenter() override { AlertPresenter::setCurrent(nullptr); }

    int runModal(const Alert &alert) override
    {
        std::lock_guard lock(m_mutex);
        m_alerts.append(alert);
        return m_answer;
    }
    QList<Alert> alerts() const
    {
        std::lock_guard lock(m_mutex);
        return m_alerts;
    }

private:
    int m_answer;
    mutable std::mutex m_mutex;
    QList<Alert> m_alerts;
};

// Answers the first open panel with a fixed choice (nothing: cancelled) and leaves later ones
// open; installed while it lives.
class ScriptedOpenPanel final : public OpenPanel
{
public:
    explicit ScriptedOpenPanel(std::optional<QUrl> choice = std::nullopt)
        : m_choice(std::move(choice))
    {
        OpenPanel::setCurrent(this);
    }
    ~ScriptedOpenPanel() override { OpenPanel::setCurrent(nullptr); }

    void open(const OpenPanelRequest &request, Completion completion) override
    {
        m_requests.append(request);
        if (m_requests.size() == 1)
            completion(m_choice);
    }
    const QList<OpenPanelRequest> &requests() const { return m_requests; }

private:
    std::optional<QUrl> m_choice;
    QList<OpenPanelRequest> m_requests;
};

} // namespace ControllerTestKit
