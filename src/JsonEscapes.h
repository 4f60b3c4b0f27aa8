#pragma once

#include <QByteArray>

// JSON's backslash escapes, decoded to UTF-8.
namespace JsonEscapes {

// Appends what the escape whose backslash ends before `at` spells, and moves `at` past it; false for
// an escape JSON has not, or half a surrogate pair (a pair is only taken whole).
bool appendUtf8(const char *&at, const char *end, QByteArray &utf8);

} // namespace JsonEscapes
