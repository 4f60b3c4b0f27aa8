#pragma once

#include "MenuBar/State/MenuBarHost.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QUuid>
#include <QWidget>

#include <algorithm>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

// The common part of the popover's screens: a controller that owns its root view, holds its host
// weakly and ends its state subscription when it is released. Screens live in a std::shared_ptr:
// callbacks hold them weakly (QPointer), a task that must finish holds them strongly. The root view
// and the controls exist from construction; the view is filled in by the first view() call.
class MBScreenController : public QObject, public std::enable_shared_from_this<MBScreenController>
{
    Q_OBJECT

public:
    ~MBScreenController() override;

    // The root view, built and filled in on the first call.
    QWidget *view();
    bool isViewLoaded() const { return m_viewLoaded; }
    // The host, or nullptr once it is gone.
    MenuBarHost *host() const;
    // The state to render: the host's, or the starting one without a host.
    const AppState &hostState() const;

protected:
    explicit MBScreenController(MenuBarHost *host);

    // Runs once, inside the first view() call.
    virtual void viewDidLoad() = 0;
    // Runs after every resize of the loaded root view: places the controls.
    virtual void viewDidLayout() { }
    bool eventFilter(QObject *watched, QEvent *event) override;
    // The root view before it is loaded: controls are made as its children.
    QWidget *rootView() const { return m_view; }
    // False once the root view has been destroyed with the popover: a task resuming then touches
    // nothing.
    bool isAlive() const { return !m_view.isNull(); }
    // Subscribes to the host's state (the handler runs at once) and keeps the token; nothing
    // without a host.
    void observeHost(std::function<void(const AppState &)> handler);
    template <typename Self> std::shared_ptr<Self> strongSelf(Self *self)
    {
        return std::static_pointer_cast<Self>(self->shared_from_this());
    }

private:
    QObject *m_hostObject;
    MenuBarHost *m_host;
    QPointer<QObject> m_hostGuard;
    QPointer<QWidget> m_view;
    std::optional<QUuid> m_observerToken;
    bool m_viewLoaded = false;
};

// Places a control at a frame given in points.
inline void MBPlaceWidget(QWidget *widget, qreal x, qreal y, qreal width, qreal height)
{
    widget->setGeometry(QRectF(x, y, std::max<qreal>(0, width), std::max<qreal>(0, height)).toRect());
}

// Runs a task nobody awaits; what it throws is dropped.
template <typename T> void startDetached(QCoro::Task<T> task)
{
    std::move(task).then([](const auto &...) {}, [](const std::exception &) {});
}
