/*
 * Compares texts by their composed normal form (NFC), normalizing only when a character at or
 * above U+0300 makes it necessary. An "e" followed by U+0301 thus equals the single character
 * U+00E9.
 */
#include "BookmarkText.h"

#include <algorithm>

namespace {

// Below U+0300 every text is already in composed normal form.
bool mayNeedNormalization(const QString &text)
{
    return std::any_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() >= 0x300; });
}

} // namespace

namespace BookmarkText {

bool same(const QString &lhs, const QString &rhs)
{
    if (lhs == rhs)
        return true;
    // Two different texts that are both already composed cannot be equivalent.
    if (!mayNeedNormalization(lhs) && !mayNeedNormalization(rhs))
        return false;
    return lhs.normalized(QString::NormalizationForm_C) == rhs.normalized(QString::NormalizationForm_C);
}

bool same(const std::optional<QString> &lhs, const QString &rhs)
{
    return lhs && same(*lhs, rhs);
}

QString key(const QString &text)
{
    // Keys are equal exactly when same() holds.
    return mayNeedNormalization(text) ? text.normalized(QString::NormalizationForm_C) : text;
}

} // namespace BookmarkText
