#pragma once

#include "platform/PlistValue.h"

#include <QByteArray>
#include <QStringView>

#include <optional>

// The text of an XML property list's leaf values read as Python's plistlib reads it: what it refuses
// is empty here.
namespace PlistCodec::XmlLeafText {

// Decimal as Python's int() reads it (spaces around it, a sign, "_" between digits, any Unicode
// decimal digit), or hexadecimal after "0x"; empty outside what 64 bits hold, signed or unsigned.
std::optional<PlistInteger> integer(QStringView text);
// As Python's float() reads it: also "inf", "infinity" and "nan" in any case.
std::optional<double> real(QStringView text);
// "YYYY-MM-DD", optionally "THH", ":MM" and ":SS", then "Z"; what follows is ignored.
std::optional<PlistDate> date(QStringView text);
// The length of the data base64 `text` holds: characters outside base64 are passed over, and a full
// padding ends it.
std::optional<qsizetype> dataLength(QStringView text);
// Writes the data to `out`, which has room for dataLength(text) bytes.
void data(QStringView text, char *out);

} // namespace PlistCodec::XmlLeafText
