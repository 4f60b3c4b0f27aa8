#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// Lexical checks on names below a folder, made before anything is written or trusted.
namespace RelativePath {

// A relative name without any ".." component.
bool staysInside(const QString &name);
// The folders the link `name` passes through on the way to its target, read from the folder that
// holds the link: the paths from the root of the target's named steps that more steps follow.
// Nothing when the target is absolute or climbs above the root. Where none of these folders is
// itself a link, the target lies where its text says, below the root.
std::optional<QStringList> linkPassage(const QString &name, const QString &target);

} // namespace RelativePath
