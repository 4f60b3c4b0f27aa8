#pragma once

#include <QString>

// Lexical checks on names below a folder, made before anything is written or trusted.
namespace RelativePath {

// A relative name without any ".." component.
bool staysInside(const QString &name);
// Whether the link `name` with this target, read from the folder that holds the link, points at
// something below the same folder root (relative, never above the root).
bool linkStaysInside(const QString &name, const QString &target);

} // namespace RelativePath
