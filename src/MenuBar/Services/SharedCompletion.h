#pragma once

#include <QObject>

// The end of one piece of work that several coroutines wait for: each awaits finished() unless
// isFinished() already holds.
class SharedCompletion : public QObject
{
    Q_OBJECT

public:
    bool isFinished() const { return m_finished; }
    void finish()
    {
        m_finished = true;
        Q_EMIT finished();
    }

Q_SIGNALS:
    void finished();

private:
    bool m_finished = false;
};
