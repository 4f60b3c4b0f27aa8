#pragma once

#include <QCoroFuture>
#include <QCoroTask>
#include <QtConcurrent/QtConcurrentRun>

#include <exception>
#include <memory>
#include <type_traits>

// Runs `function` on a worker thread of the global pool and hands back its result. An exception
// it throws reaches the awaiting coroutine as itself (QtConcurrent alone would wrap it).
template <typename Function> QCoro::Task<std::invoke_result_t<Function>> runInBackground(Function function)
{
    using Result = std::invoke_result_t<Function>;
    static_assert(std::is_default_constructible_v<Result>);
    // The future is made outside the co_await expression: GCC 12 mishandles temporaries inside it.
    const auto error = std::make_shared<std::exception_ptr>();
    QFuture<Result> future = QtConcurrent::run([error, function = std::move(function)]() -> Result {
        try {
            return function();
        } catch (...) {
            *error = std::current_exception();
            return Result();
        }
    });
    const QFuture<void> finished(future);
    co_await finished;
    if (*error)
        std::rethrow_exception(*error);
    // Taken out of the future, not copied: a copy left in it would go with whichever thread drops
    // the future last, perhaps only after the heap was handed back, pinning what it shares with.
    co_return future.takeResult();
}
