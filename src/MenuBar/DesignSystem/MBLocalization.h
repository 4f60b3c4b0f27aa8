#pragma once

#include <QString>

// The text of a key in the interface language, or the default (the key itself when the default
// is empty).
QString MBS(const QString &key, const QString &defaultText);
