/*
 * Judges names and link targets purely by their text, without looking at the file system.
 */
#include "platform/RelativePath.h"

#include <QDir>

namespace RelativePath {

bool staysInside(const QString &name)
{
    // Whole components are compared: "a..b" passes, "a/../b" does not.
    return !name.isEmpty() && !name.startsWith(QLatin1Char('/'))
        && !name.split(QLatin1Char('/')).contains(QLatin1String(".."));
}

std::optional<QStringList> linkPassage(const QString &name, const QString &target)
{
    if (target.isEmpty() || target.startsWith(QLatin1Char('/')))
        return std::nullopt;
    QStringList at = QDir::cleanPath(name).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (!at.isEmpty())
        at.removeLast(); // the link itself: its target is read from its folder
    const QStringList steps = target.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QStringList passage;
    for (qsizetype i = 0; i < steps.size(); ++i) {
        if (steps[i] == QLatin1String("."))
            continue;
        if (steps[i] != QLatin1String("..")) {
            at.append(steps[i]);
            // The last step is the target, not a folder on the way. For name "a/b/link" and target
            // "../c/d", the position goes from a/b to a, then a/c is recorded and a/c/d is not.
            if (i + 1 < steps.size())
                passage.append(at.join(QLatin1Char('/')));
        } else if (at.isEmpty()) {
            return std::nullopt;
        } else {
            at.removeLast();
        }
    }
    return passage;
}

} // namespace RelativePath
