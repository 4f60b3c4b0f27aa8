#pragma once

#include <QThread>

#include <functional>
#include <memory>

// Watches the network path and reports its status on a given thread. The system implementation
// uses QNetworkInformation, which without a network manager never reports a change: callers must
// treat the reports as hints.
class NetworkPathMonitor
{
public:
    enum class Status { Satisfied, Unsatisfied, RequiresConnection, Other };
    using Handler = std::function<void(Status)>;
    using Factory = std::function<std::unique_ptr<NetworkPathMonitor>()>;

    virtual ~NetworkPathMonitor() = default;

    // Starts delivering path updates to `handler` on `queue`'s event loop.
    virtual void start(QThread *queue, Handler handler) = 0;
    virtual void cancel() = 0;

    // The system monitor, or what the factory installed by a test makes.
    static std::unique_ptr<NetworkPathMonitor> create();
    static void setFactory(Factory factory);
};
