#pragma once

#include <QJsonValue>
#include <QString>

#include <optional>

// Readers of the whole numbers server replies carry.
namespace JsonNumbers {

// A JSON number as a 64-bit integer, any fraction cut off; none for other values and for numbers
// outside the 64-bit range.
std::optional<qint64> truncated(const QJsonValue &value);
// A JSON number without a fraction that a double holds exactly (up to 2^53 either way); none
// otherwise.
std::optional<qint64> integral(const QJsonValue &value);
// Text of an optional sign and ASCII decimal digits only, as a 64-bit integer; none for any other
// text and on overflow.
std::optional<qint64> decimal(const QString &text);

} // namespace JsonNumbers
