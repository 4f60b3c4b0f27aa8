#pragma once

#include "platform/DomainError.h"

#include <optional>

// The error of type E that `action` throws; nothing when it returns normally. Other exceptions
// pass through and fail the test.
template <typename E = DomainError, typename Action>
std::optional<E> errorOf(Action action)
{
    try {
        action();
    } catch (const E &error) {
        return error;
    }
    return std::nullopt;
}
