#pragma once

#include <QString>

// The result of a login or registration.
struct MBAuthSession
{
    QString identify; // the session token
    QString username; // the account name to show and keep

    bool operator==(const MBAuthSession &) const = default;
};
