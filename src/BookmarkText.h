#pragma once

#include <QString>

#include <optional>

// Equality of bookmark titles, addresses and identities: exact (case-sensitive, no trimming, no
// address normalisation), except that canonically equivalent Unicode texts are equal.
namespace BookmarkText {

bool same(const QString &lhs, const QString &rhs);
// An absent text equals nothing.
bool same(const std::optional<QString> &lhs, const QString &rhs);
// The form under which equal texts hash alike.
QString key(const QString &text);

} // namespace BookmarkText
