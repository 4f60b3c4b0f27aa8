#pragma once

#include <QObject>

class QSocketNotifier;

// SIGTERM and SIGINT (a session ending, a kill, Ctrl+C) quit the event loop in order, so the
// application's quit handling runs as it does for a quit from the interface.
class QuitSignals : public QObject
{
    Q_OBJECT

public:
    explicit QuitSignals(QObject *parent = nullptr);
    ~QuitSignals() override;

    // Whether a quit signal came. One handled before the application's event loop ran (in a wait of
    // the start-up) quit nothing: Qt ends only a running application loop.
    bool requested() const { return m_requested; }

private:
    QSocketNotifier *m_notifier = nullptr;
    bool m_requested = false;
};
