/*
 * Keeps the run's sync controller in one process-wide registration and builds the store's intent
 * adapter once the resolver finds it.
 */
#include "MenuBarIntentAttachment.h"

#include "Logger.h"
#include "MenuBar/State/AppStateStore.h"
#include "Timing.h"

#include <QTimer>

namespace {

struct Registration
{
    // Becomes null when the controller is destroyed, which the plain interface pointer beside it
    // cannot show.
    QPointer<QObject> object;
    MBSyncControllerInterface *controller = nullptr;
};

Registration &registration()
{
    static Registration instance;
    return instance;
}

} // namespace

void MenuBarIntentAttachment::registerViewController(MBSyncControllerInterface *controller)
{
    // Replaces any earlier registration. A null controller, or one that is not a QObject, leaves
    // `object` null and so resolves to nothing.
    registration() = { dynamic_cast<QObject *>(controller), controller };
}

MBSyncControllerInterface *MenuBarIntentAttachment::resolveViewController()
{
    const Registration &current = registration();
    return current.object ? current.controller : nullptr;
}

MenuBarIntentAttachment::MenuBarIntentAttachment(Resolver resolver, QObject *parent)
    : QObject(parent)
    , m_resolver(std::move(resolver))
{ }

void MenuBarIntentAttachment::attachIntentHandler(AppStateStore *store, int attempt)
{
    if (store->intentHandler())
        return;
    if (MBSyncControllerInterface *controller = m_resolver()) {
        m_adapter = std::make_unique<MenuBarIntentAdapter>(store, controller, m_environment);
        if (m_adapterSetup)
            m_adapterSetup(*m_adapter);
        // The store gets a plain pointer; the adapter is still owned here.
        store->setIntentHandler(m_adapter.get());
        VLOG(QStringLiteral("[MenuBar] 业务链路已接入（第 %1 次尝试）").arg(attempt + 1));
        return;
    }
    // Attempts run from 0 to 20, so the controller is looked for 21 times: once at first and in 20
    // retries.
    if (attempt >= kMaxAttempt) {
        VLOG(QStringLiteral("[MenuBar] 重试 %1 次仍未定位到 ViewController，账号功能不可用").arg(attempt));
        return;
    }
    const QPointer<AppStateStore> heldStore(store);
    // Destroying this object cancels the retry, and the weak pointer covers a store that goes
    // first.
    QTimer::singleShot(Timing::scaled(Timing::kIntentHandlerAttachRetry), this, [this, heldStore, attempt] {
        if (heldStore)
            attachIntentHandler(heldStore, attempt + 1);
    });
}
