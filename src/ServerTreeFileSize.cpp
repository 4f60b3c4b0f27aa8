#include "ServerTreeFileSize.h"

#include "BookmarkNodeKeys.h"
#include "HexDigits.h"
#include "platform/PlistCodec.h"

#include <QStringList>

#include <algorithm>

// The bound, per object of the reply, is the larger of what a new bookmark and a new folder take in
// the binary file:
// - a bookmark: its dictionary (a marker, four keys and four values: WebBookmarkType,
//   WebBookmarkUUID, URLString, URIDictionary), its UUID, its URIDictionary (a marker, one key and
//   one value: title), its URL and title; five objects, each with an offset, and the reference from
//   its parent's list;
// - a folder: its dictionary (WebBookmarkType, WebBookmarkUUID, Title, Children), its UUID, its
//   title and its list of children, whose references are those of the children; four objects and
//   the reference from its parent.
// Every "title" and "url" string counts as a string of its own: texts the file holds already, or
// holds twice, are written once. References and offsets are as wide as a file of the tree alone
// needs. Node ids, and the other fields of the reply, are not written. The keys and kinds that new
// nodes share are written once, as are the file's header and trailer.
namespace {

// A new node's UUID: 36 characters behind a marker and their count.
constexpr qint64 kUuidBytes = 3 + 36;
// A folder's list: a marker and its count, of up to four bytes (no file numbers more objects).
constexpr qint64 kListMarkerBytes = 2 + 4;
constexpr qint64 kBookmarkObjects = 5;
constexpr qint64 kFolderObjects = 4;
// The file's header and trailer.
constexpr qint64 kFrameBytes = 8 + 32;

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

qint64 textBytes(qint64 units, bool ascii)
{
    // ASCII text takes a byte a character, any other text two a UTF-16 unit.
    return qint64(PlistCodec::binaryMarkerBytes(quint64(units))) + (ascii ? units : 2 * units);
}

// The texts of the keys and kinds that new nodes share.
const QStringList &sharedTexts()
{
    using namespace BookmarkNodeKeys;
    static const QStringList texts { kType, kUUID, kURLString, kURIDictionary, kURITitle, kTitle, kChildren,
        QStringLiteral("WebBookmarkTypeLeaf"), kTypeList };
    return texts;
}

// A field whose string value the file takes: a title or an address. A name spelled with an escape
// may be either.
bool isTextField(QByteArrayView name)
{
    return name == "title" || name == "url" || name.contains('\\');
}

} // namespace

qint64 ServerTreeFileSize::estimate(QByteArrayView json)
{
    const Counts counts = count(json);
    const int refSize = PlistCodec::binaryWidth(quint64(counts.objects * kBookmarkObjects + sharedTexts().size()));
    // Offsets are as wide as the file is long, and make it longer.
    int offsetSize = 1;
    qint64 bytes = fileBytes(counts, refSize, offsetSize);
    while (PlistCodec::binaryWidth(quint64(bytes)) > offsetSize) {
        offsetSize = PlistCodec::binaryWidth(quint64(bytes));
        bytes = fileBytes(counts, refSize, offsetSize);
    }
    return bytes;
}

ServerTreeFileSize::Counts ServerTreeFileSize::count(QByteArrayView json)
{
    Counts counts;
    bool valueIsText = false; // the value that comes next is a title or an address
    const char *at = json.data();
    const char *const end = at + json.size();
    while (at < end) {
        const char c = *at++;
        if (c == '"') {
            const char *const start = at;
            const qint64 bytes = stringBytes(at, end);
            const char *next = at;
            while (next < end && isSpace(*next))
                ++next;
            if (next < end && *next == ':') {
                valueIsText = isTextField(QByteArrayView(start, at - 1 - start));
                at = next + 1;
                continue;
            }
            if (valueIsText)
                counts.textBytes += bytes;
            valueIsText = false;
        } else if (!isSpace(c)) {
            if (c == '{')
                ++counts.objects;
            valueIsText = false;
        }
    }
    return counts;
}

qint64 ServerTreeFileSize::stringBytes(const char *&at, const char *end)
{
    qint64 units = 0;
    bool ascii = true;
    while (at < end) {
        const auto c = quint8(*at++);
        if (c == '"')
            break;
        if (c == '\\') {
            // An escape spells one unit, which "\u" may take from any script.
            if (end - at >= 5 && *at == 'u') {
                ascii = ascii && quint32(HexDigits::unit(at + 1)) < 0x80;
                at += 5;
            } else if (at < end) {
                ++at;
            }
            ++units;
        } else if (c < 0x80) {
            ++units;
        } else {
            // A character of UTF-8 is one unit, two past the first 65,536 (a lead byte from 0xF0 on);
            // the bytes that continue it add none.
            ascii = false;
            if (c >= 0xC0)
                units += c >= 0xF0 ? 2 : 1;
        }
    }
    return textBytes(units, ascii);
}

qint64 ServerTreeFileSize::fileBytes(const Counts &counts, int refSize, int offsetSize)
{
    const qint64 dictionary = 1 + 8 * refSize;
    const qint64 bookmark = dictionary + kUuidBytes + (1 + 2 * refSize) + kBookmarkObjects * offsetSize + refSize;
    const qint64 folder = dictionary + kUuidBytes + kListMarkerBytes + kFolderObjects * offsetSize + refSize;
    qint64 shared = 0;
    for (const QString &text : sharedTexts())
        shared += textBytes(text.size(), true) + offsetSize;
    return kFrameBytes + shared + counts.objects * std::max(bookmark, folder) + counts.textBytes;
}
