#include "TokenMasks.h"

#include "Logger.h"

#include <algorithm>
#include <mutex>

namespace {

std::mutex g_mutex;
std::vector<TokenMasks::Mask> g_masks; // longest spelling first

} // namespace

void TokenMasks::add(const QString &token)
{
    if (token.isEmpty())
        return;
    std::lock_guard lock(g_mutex);
    for (const QString &spelling : jsonSpellings(token)) {
        const bool known = std::any_of(
            g_masks.cbegin(), g_masks.cend(), [&spelling](const Mask &mask) { return mask.spelling == spelling; });
        if (!known)
            g_masks.push_back(Mask { spelling, Logger::maskToken(token) });
    }
    std::stable_sort(g_masks.begin(), g_masks.end(),
        [](const Mask &a, const Mask &b) { return a.spelling.size() > b.spelling.size(); });
}

std::vector<TokenMasks::Mask> TokenMasks::all()
{
    std::lock_guard lock(g_mutex);
    return g_masks;
}

QStringList TokenMasks::jsonSpellings(const QString &text)
{
    QStringList spellings;
    for (const bool escapeSlash : { false, true }) {
        for (const int unicodeEscape : { 0, 1, 2 }) { // none, lower-case hex, upper-case hex
            QString spelling;
            for (const QChar c : text) {
                if (escapeSlash && c == QLatin1Char('/')) {
                    spelling += QStringLiteral("\\/");
                } else if (unicodeEscape != 0 && c.unicode() > 0x7f) {
                    const QString hex = QString::number(c.unicode(), 16).rightJustified(4, QLatin1Char('0'));
                    spelling += QStringLiteral("\\u") + (unicodeEscape == 2 ? hex.toUpper() : hex);
                } else {
                    spelling += c;
                }
            }
            spellings.append(spelling);
        }
    }
    spellings.removeDuplicates();
    return spellings;
}
