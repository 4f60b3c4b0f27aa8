#pragma once

#include <QCoroTask>
#include <QDeadlineTimer>
#include <QTest>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>

// Runs the event loop until a task ends and gives its result, or rethrows what it threw.
// QCoro's own waitFor hangs when the task throws. A task that outlives the time-out makes the
// wait throw std::runtime_error (the test then fails).
namespace TaskWait {

struct TimedOut : std::runtime_error
{
    TimedOut() : std::runtime_error("task did not finish in time") {}
};

namespace detail {

    template <typename T> struct State
    {
        bool done = false;
        std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> value {};
        std::exception_ptr error;
    };

    template <typename T> QCoro::Task<void> drive(QCoro::Task<T> task, std::shared_ptr<State<T>> state)
    {
        try {
            if constexpr (std::is_void_v<T>)
                co_await std::move(task);
            else
                state->value = co_await std::move(task);
        } catch (...) {
            state->error = std::current_exception();
        }
        state->done = true;
    }

} // namespace detail

template <typename T> T blockingWait(QCoro::Task<T> task, std::chrono::milliseconds timeout = std::chrono::seconds(10))
{
    auto state = std::make_shared<detail::State<T>>();
    detail::drive(std::move(task), state);
    const QDeadlineTimer deadline(timeout);
    while (!state->done && !deadline.hasExpired())
        QTest::qWait(1);
    if (!state->done)
        throw TimedOut();
    if (state->error)
        std::rethrow_exception(state->error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*state->value);
}

// The task's result, or nothing when it did not finish within the time-out; rethrows its error.
template <typename T>
std::optional<T> wait(QCoro::Task<T> task, std::chrono::milliseconds timeout = std::chrono::seconds(20))
{
    try {
        return blockingWait(std::move(task), timeout);
    } catch (const TimedOut &) {
        return std::nullopt;
    }
}

// The error of type E that the task ended with; nothing when it succeeded or threw something else.
template <typename E, typename T>
std::optional<E> blockingWaitForError(QCoro::Task<T> task, std::chrono::milliseconds timeout = std::chrono::seconds(10))
{
    try {
        blockingWait(std::move(task), timeout);
    } catch (const E &error) {
        return error;
    } catch (...) { }
    return std::nullopt;
}

} // namespace TaskWait
