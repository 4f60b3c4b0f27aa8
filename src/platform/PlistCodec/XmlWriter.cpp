/*
 * Writes a PlistValue tree as the text of an XML property list in UTF-8. writeXml puts the header
 * and the plist element around one recursive walk, which appends each value to a single shared
 * buffer on lines indented by depth. Keys and strings pass through appendEscaped, which throws on
 * text XML cannot carry; the buffer is local to writeXml, so a failure leaves the caller no
 * partial output.
 */
#include "Common.h"

#include "platform/PlistCodec.h"

#include <QDateTime>

namespace PlistCodec {

namespace {

// XML holds no control character but tabs and line ends, no unpaired surrogate and neither U+FFFE
// nor U+FFFF; a carriage return is written as a reference, which readers keep as it is.
void appendEscaped(QByteArray &out, const QString &text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        // A high surrogate needs a low one right after it, and a low one needs a high one right
        // before it; at either end of the text the missing neighbour counts as unpaired.
        const bool paired = QChar::isHighSurrogate(c) ? i + 1 < text.size() && text[i + 1].isLowSurrogate()
                                                       : !QChar::isLowSurrogate(c) || (i > 0 && text[i - 1].isHighSurrogate());
        if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0xFFFE || c == 0xFFFF || !paired)
            throw DomainError(kErrorDomain, NotAPropertyList, QStringLiteral("text XML cannot hold"));
    }
    const QByteArray utf8 = text.toUtf8();
    // Going byte by byte is enough, since every byte of a multi-byte UTF-8 character is 0x80 or
    // above and cannot match these ASCII cases.
    for (char c : utf8) {
        switch (c) {
        case '&': out.append("&amp;"); break;
        case '<': out.append("&lt;"); break;
        case '>': out.append("&gt;"); break;
        case '\r': out.append("&#13;"); break;
        default: out.append(c);
        }
    }
}

void writeXmlValue(QByteArray &out, const PlistValue &value, int depth)
{
    // Checked on entry, before any recursion, so that this limit also bounds the call stack.
    checkDepth(depth);
    const QByteArray indent(depth, '\t');
    out.append(indent);
    switch (value.type()) {
    case PlistValue::Type::Dict: {
        const PlistDict &dict = *value.dict();
        if (dict.empty()) {
            out.append("<dict/>\n");
            return;
        }
        out.append("<dict>\n");
        for (const auto &[key, item] : dict.entries()) {
            out.append(indent).append("\t<key>");
            appendEscaped(out, key);
            out.append("</key>\n");
            writeXmlValue(out, item, depth + 1);
        }
        out.append(indent).append("</dict>\n");
        return;
    }
    case PlistValue::Type::Array: {
        const PlistArray &array = *value.array();
        if (array.empty()) {
            out.append("<array/>\n");
            return;
        }
        out.append("<array>\n");
        for (const PlistValue &item : array)
            writeXmlValue(out, item, depth + 1);
        out.append(indent).append("</array>\n");
        return;
    }
    case PlistValue::Type::String:
        out.append("<string>");
        appendEscaped(out, *value.string());
        out.append("</string>\n");
        return;
    case PlistValue::Type::Integer: {
        const PlistInteger integer = *value.rawInteger();
        // The flag decides how the same bits read: with all 64 set, they are 18446744073709551615
        // if unsigned and -1 if signed.
        out.append("<integer>")
            .append(integer.isUnsigned ? QByteArray::number(integer.bits) : QByteArray::number(qint64(integer.bits)))
            .append("</integer>\n");
        return;
    }
    case PlistValue::Type::Real:
        // 17 significant digits are enough for any finite double to read back as the same value.
        out.append("<real>").append(QByteArray::number(*value.real(), 'g', 17)).append("</real>\n");
        return;
    case PlistValue::Type::Bool:
        out.append(*value.boolean() ? "<true/>\n" : "<false/>\n");
        return;
    case PlistValue::Type::Data:
        out.append("<data>").append(value.data()->toBase64()).append("</data>\n");
        return;
    case PlistValue::Type::Date:
        // The format has no fraction, so 1.9 seconds after the reference is written as
        // 2001-01-01T00:00:01Z.
        out.append("<date>")
            .append(value.date()->toDateTime().toUTC().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'")).toLatin1())
            .append("</date>\n");
        return;
    case PlistValue::Type::Absent:
        // XML property lists have no absent value, so this reads back as an empty string.
        out.append("<string></string>\n");
        return;
    }
}

} // namespace

QByteArray writeXml(const PlistValue &root)
{
    QByteArray out("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                   "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                   "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                   "<plist version=\"1.0\">\n");
    writeXmlValue(out, root, 0);
    out.append("</plist>\n");
    return out;
}

} // namespace PlistCodec
