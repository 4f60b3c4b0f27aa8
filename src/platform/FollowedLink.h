#pragma once

#include <QString>

// Where a file of the user's own is opened. A symbolic link that the user owns and that leads to a
// regular file of the same user, as dotfile managers make them, stands for that file: the file is
// read and written through it, and the link stays. A path that is no link stands for itself, and so
// does any other link, which is never followed: a reader refuses it (ELOOP), and a writer puts its
// new file in the link's place.
namespace FollowedLink {

// The path of the file that stands for `path`.
QString target(const QString &path);

// Opens the file that stands for `path` as open(2) does with `flags`, never through a link that does
// not stand for its target. -1 with errno set on failure.
int open(const QString &path, int flags);

} // namespace FollowedLink
