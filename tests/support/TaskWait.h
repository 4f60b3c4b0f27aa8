#pragma once

#include <QCoroTask>
#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>

// Runs the event loop until a task finishes and hands back its result; an exception of the task
// is thrown again here. QCoro's own waitFor hangs when the task throws. Returns nothing when
// `timeout` passes first; the task then finishes on its own later.
namespace TaskWait {

namespace detail {
    template <typename T> struct State
    {
        QEventLoop loop;
        std::optional<T> result;
        std::exception_ptr error;
        bool done = false;
    };

    template <typename T> QCoro::Task<> drive(QCoro::Task<T> task, std::shared_ptr<State<T>> state)
    {
        try {
            state->result.emplace(co_await std::move(task));
        } catch (...) {
            state->error = std::current_exception();
        }
        state->done = true;
        state->loop.quit();
    }
} // namespace detail

template <typename T>
std::optional<T> wait(QCoro::Task<T> task, std::chrono::milliseconds timeout = std::chrono::seconds(20))
{
    auto state = std::make_shared<detail::State<T>>();
    detail::drive(std::move(task), state);
    if (!state->done) {
        QTimer::singleShot(timeout, &state->loop, &QEventLoop::quit);
        state->loop.exec();
    }
    if (state->error)
        std::rethrow_exception(state->error);
    return state->result;
}

} // namespace TaskWait
