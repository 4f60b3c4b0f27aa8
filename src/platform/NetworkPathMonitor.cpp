/*
 * Passes Qt's reachability changes, reduced to a path status, to a handler on a thread the caller
 * picks. create() makes the Qt-backed monitor unless a factory is installed, and a mutex guards
 * that factory. A monitor reports between start() and cancel(), and may be started again
 * afterwards.
 */
#include "NetworkPathMonitor.h"

#include <QNetworkInformation>

#include <mutex>

namespace {

class SystemPathMonitor final : public NetworkPathMonitor
{
public:
    ~SystemPathMonitor() override { cancel(); }

    void start(QThread *queue, Handler handler) override
    {
        // A second start() without a cancel() is ignored, and where no backend loads, m_context
        // stays null and the handler is never called.
        if (m_context || !QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability))
            return;
        QNetworkInformation *info = QNetworkInformation::instance();
        // It has no parent because Qt can't move a child object to another thread. Living on
        // `queue`, it makes Qt queue the reports to that thread's event loop.
        m_context = new QObject;
        m_context->moveToThread(queue);
        QObject::connect(info, &QNetworkInformation::reachabilityChanged, m_context,
                         [handler = std::move(handler)](QNetworkInformation::Reachability reachability) {
                             handler(status(reachability));
                         });
    }

    void cancel() override
    {
        if (!m_context)
            return;
        // The context belongs to `queue`, so that thread's event loop deletes it, and the
        // connection ends with it rather than at this call.
        m_context->deleteLater();
        m_context = nullptr;
    }

private:
    static Status status(QNetworkInformation::Reachability reachability)
    {
        switch (reachability) {
        case QNetworkInformation::Reachability::Online:
            return Status::Satisfied;
        case QNetworkInformation::Reachability::Disconnected:
        case QNetworkInformation::Reachability::Local:
        case QNetworkInformation::Reachability::Site:
            return Status::Unsatisfied;
        case QNetworkInformation::Reachability::Unknown:
            break;
        }
        return Status::Other;
    }

    QObject *m_context = nullptr;
};

std::mutex g_factoryMutex;
NetworkPathMonitor::Factory g_factory;

} // namespace

std::unique_ptr<NetworkPathMonitor> NetworkPathMonitor::create()
{
    // Held while the factory runs, so a factory must not call create() or setFactory() itself: the
    // mutex isn't recursive.
    std::lock_guard lock(g_factoryMutex);
    if (g_factory)
        return g_factory();
    return std::make_unique<SystemPathMonitor>();
}

void NetworkPathMonitor::setFactory(Factory factory)
{
    std::lock_guard lock(g_factoryMutex);
    g_factory = std::move(factory);
}
