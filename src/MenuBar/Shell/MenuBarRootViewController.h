#pragma once

#include "MenuBar/State/AppState.h"

#include <QObject>
#include <QPointer>
#include <QUuid>

#include <functional>
#include <optional>

#include <QWidget>

#include <memory>

class MBNoticeBarView;
class MBScreenController;
class MenuBarHost;

// The popover's content: the login screen while nobody is logged in, the sync screen while a
// user is, above the notice bar. The screen is rebuilt when the login or the interface language
// changes. The view is built on first use, as a view controller's is.
class MenuBarRootViewController : public QObject
{
    Q_OBJECT

public:
    explicit MenuBarRootViewController(MenuBarHost &host, QObject *parent = nullptr);
    ~MenuBarRootViewController() override;

    // Receives every height report; the shell passes it to the popover.
    std::function<void(qreal)> onPreferredHeightChange;
    // Plays the status icon's badge sequence; set by the shell.
    std::function<void()> statusIconRepro;

    // The root view, built (with its first screen) on the first call.
    QWidget *view();
    bool isViewLoaded() const { return m_view != nullptr; }
    QObject *currentScreen() const;
    MBNoticeBarView *noticeBar() const { return m_noticeBar; }

    void reportPreferredHeight();
    // The screen's preferred height plus the bar's; the minimum popover height without a screen
    // that reports one.
    qreal preferredPopoverHeight() const;
    // On every opening: the screen's refresh, the host's sync check, then the profile fetch.
    void refreshOnAppear();
    void setNoticeAnimationActive(bool active);
    void triggerPreviewScenario(const QString &name);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void loadView();
    void loadScreen(const AppState &state);
    std::shared_ptr<MBScreenController> makeScreen(const AppState &state);
    void switchScreen(std::shared_ptr<MBScreenController> screen);
    void applyNotices(const QList<MBNoticeItem> &items);
    bool playLoginScenario(const QString &name);
    bool playSyncScenario(const QString &name);

    MenuBarHost &m_host;
    QPointer<QWidget> m_view;
    MBNoticeBarView *m_noticeBar = nullptr;
    std::shared_ptr<MBScreenController> m_currentScreen;
    std::optional<AppState::LoginState> m_loadedLoginState;
    std::optional<qint64> m_loadedLanguageIndex;
    std::optional<QUuid> m_observerToken;
};
