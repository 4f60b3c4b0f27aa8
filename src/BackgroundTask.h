#pragma once

#include <QCoroFuture>
#include <QCoroTask>
#include <QtConcurrent/QtConcurrentRun>

#include <exception>
#include <memory>
#include <type_traits>

// Runs `function` on a worker thread of the global pool and hands back its result. An exception
// it throws reaches the awaiting coroutine as itself (QtConcurrent alone would wrap it).
template<typename Function>
QCoro::Task<std::invoke_result_t<Function>> runInBackground(Function function)
{
    using Result = std::invoke_result_t<Function>;
    static_assert(std::is_default_constructible_v<Result>);
    auto error = std::make_shared<std::exception_ptr>();
    // A named lambda: GCC 12 destroys a lambda temporary of a co_await expression twice.
    auto work = [error, function = std::move(function)]() -> Result {
        try {
            return function();
        } catch (...) {
            *error = std::current_exception();
            return Result();
        }
    };
    Result result = co_await QtConcurrent::run(std::move(work));
    if (*error)
        std::rethrow_exception(*error);
    co_return result;
}
