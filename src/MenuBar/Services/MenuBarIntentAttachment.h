#pragma once

#include "MBSyncControllerInterface.h"
#include "MenuBarIntentAdapter.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

class AppStateStore;

// Connects the popover's store to the rest of the system: finds the sync controller and makes
// the intent adapter for it, looking again every half second until it is found or 20 retries
// have failed. The application delegate keeps one for the run; it owns the adapter.
class MenuBarIntentAttachment : public QObject
{
    Q_OBJECT

public:
    static constexpr int kMaxAttempt = 20;

    using Resolver = std::function<MBSyncControllerInterface *()>;

    // The sync controller of this run (a QObject), as the application's start registers it.
    static void registerViewController(MBSyncControllerInterface *controller);
    // The registered controller while it exists.
    static MBSyncControllerInterface *resolveViewController();

    explicit MenuBarIntentAttachment(
        Resolver resolver = &MenuBarIntentAttachment::resolveViewController, QObject *parent = nullptr);

    // Where the controller is looked for, and the surroundings every adapter this makes is given.
    void setResolver(Resolver resolver) { m_resolver = std::move(resolver); }
    void setAdapterEnvironment(MenuBarIntentAdapter::Environment environment)
    {
        m_environment = std::move(environment);
    }

    // Called on every adapter this makes, before it becomes the store's handler.
    void setAdapterSetup(std::function<void(MenuBarIntentAdapter &)> setup) { m_adapterSetup = std::move(setup); }

    // Attempt `attempt` (from 0); does nothing while the store has a handler.
    void attachIntentHandler(AppStateStore *store, int attempt = 0);

    MenuBarIntentAdapter *menuBarIntentAdapter() const { return m_adapter.get(); }

private:
    Resolver m_resolver;
    MenuBarIntentAdapter::Environment m_environment;
    std::function<void(MenuBarIntentAdapter &)> m_adapterSetup;
    std::unique_ptr<MenuBarIntentAdapter> m_adapter;
};
