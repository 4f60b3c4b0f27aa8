/*
 * Turns termination signals into an ordinary event-loop quit. The handler writes a byte to a pipe,
 * and a notifier on the read end drains it, records the request and calls quit. The pipe is global
 * because a signal handler has no object to work with, so only one object may exist at a time.
 */
#include "platform/QuitSignals.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int kQuitSignals[] = { SIGTERM, SIGINT };
// The handler only writes a byte here; the event loop reads it.
int g_pipe[2] = { -1, -1 };

void handleQuitSignal(int signal)
{
    const char byte = char(signal);
    [[maybe_unused]] const ssize_t written = ::write(g_pipe[1], &byte, 1);
}

} // namespace

QuitSignals::QuitSignals(QObject *parent)
    : QObject(parent)
{
    // Non-blocking on both ends: the handler cannot hang on a full pipe, and the draining loop
    // below ends once it is empty.
    if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    m_notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] {
        char bytes[16];
        while (::read(g_pipe[0], bytes, sizeof bytes) > 0) { }
        m_requested = true;
        QCoreApplication::quit();
    });
    struct sigaction action = {};
    action.sa_handler = handleQuitSignal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (const int signal : kQuitSignals)
        sigaction(signal, &action, nullptr);
}

QuitSignals::~QuitSignals()
{
    if (!m_notifier)
        return;
    // The default actions return before the pipe closes, so later signals no longer reach a
    // handler whose descriptor is gone.
    for (const int signal : kQuitSignals)
        std::signal(signal, SIG_DFL);
    ::close(g_pipe[0]);
    ::close(g_pipe[1]);
    g_pipe[0] = g_pipe[1] = -1;
}
