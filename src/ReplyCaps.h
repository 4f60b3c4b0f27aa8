#pragma once

#include "platform/LockedFile.h"

#include <QtGlobal>

// How much of each kind of server reply is taken, and the buffer every reply is read through. A
// reply past its cap is refused as a failed request: nothing of it is used.
namespace ReplyCaps {

// The HTTP client reads no further ahead than this: a reply that outruns its reader waits in the
// connection, not in memory.
inline constexpr qint64 kReadBuffer = 64 * 1024;

// The update manifest: four short texts.
inline constexpr qint64 kUpdateManifest = 256 * 1024;
// The update archive, which goes to its file as it arrives.
inline constexpr qint64 kUpdateArchive = qint64(512) << 20;
// Account requests: login, registration, password reset, deletion, and the figures with the notices.
inline constexpr qint64 kAccount = 1024 * 1024;
// Dashboard requests other than the server's tree: the version history, the shares and their changes.
inline constexpr qint64 kDashboard = 4 * 1024 * 1024;
// The answers to uploads, issue reports and crash reports, which only acknowledge them.
inline constexpr qint64 kAcknowledgement = 64 * 1024;
// A push message, and each frame of it: pushes are a few hundred bytes. A larger one closes the
// connection with code 1009.
inline constexpr qint64 kPushMessage = 64 * 1024;
// What may wait to be sent on the push connection: the application's frames of a few hundred bytes,
// and Qt's answers to the server's pings. A server that takes less loses the connection.
inline constexpr qint64 kPushSendBacklog = 256 * 1024;

// A "1006" reply carries the server's whole bookmark tree: no more than the bookmark file may hold.
// A tree that would take more in the written file is refused before it is built.
inline qint64 bookmarkTree()
{
    return LockedFile::maxSize();
}

} // namespace ReplyCaps
