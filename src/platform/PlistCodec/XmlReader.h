#pragma once

#include "WatchedBytes.h"

#include "platform/PlistArena.h"
#include "platform/PlistValue.h"
#include "platform/TextBlocks.h"

#include <QByteArray>
#include <QStringList>

#include <deque>
#include <vector>

class QXmlStreamReader;

namespace PlistCodec {

// Reads an XML property list straight into the value tree, streaming, in time linear in its size.
// It reads what Python's plistlib reads, with the same values, and refuses what it refuses: the
// text starts with "<?xml" or "<plist" (after a byte-order mark, for UTF-8 and UTF-16), its bytes are
// characters of its declared encoding, elements are known by their whole names (a prefix included),
// a key stands only in a dictionary and is followed by its value, an integer is decimal or "0x"
// hexadecimal, and no entity is declared. It also refuses an element inside a leaf value, an integer
// outside 64 bits, a keyed archive's reference, a DTD that declares attributes and an element with
// more than WatchedBytes::kMostAttributes attributes (the XML reader's time grows with the square of
// either). The markup WatchedBytes refuses never reaches the XML reader.
// The tree holds no more values (keys included) than one for every kXmlBytesPerValue bytes read.
// Given keys, only dictionary entries with those keys are built; the others are checked all the same.
class XmlReader
{
public:
    XmlReader(const QByteArray &bytes, const QStringList *keys);
    ~XmlReader();
    XmlReader(const XmlReader &) = delete;
    XmlReader &operator=(const XmlReader &) = delete;

    PlistValue read(PlistArena::FreedBlocks freed = PlistArena::FreedBlocks::Kept);

private:
    enum class Leaf { None, Key, String, Integer, Real, Date, Data, True, False };

    struct Open
    {
        bool isDict = false;
        bool keep = true;
        std::size_t first = 0; // of its children on the stack
        quint64 entries = 0;
        bool uidLike = false; // one entry so far, an integer under "CF$UID"
        // The key waiting for its value: an empty one may be replaced or left without a value.
        bool hasKey = false;
        bool keyNonEmpty = false;
        bool keyIsUid = false;
        bool keepEntry = false;
        QString key; // when its entry is kept
    };

    [[noreturn]] static void fail();
    [[noreturn]] static void refuse(WatchedBytes::Refusal refusal);
    void start(QXmlStreamReader &xml);
    void startElement(QStringView name);
    void endElement(QStringView name);
    // Counts a value or a key against the budget.
    void spendValue();
    // Counts a value and checks that it may stand where it is.
    void beginValue();
    void openContainer(bool isDict);
    void closeContainer();
    // The value of the leaf just ended, checked, and built only when `keep`.
    PlistValue leafValue(Leaf leaf, bool keep);
    void addValue(PlistValue value, bool isInteger);
    // Counts the characters and bytes of strings and data.
    void charge(quint64 units);
    // A copy of `text` to keep in the tree.
    QString keptText(QStringView text);
    // Whether the next value of the innermost container is kept.
    bool keepsNext() const;

    const QByteArray &m_bytes;
    const QStringList *m_keys;
    quint64 m_budget;
    quint64 m_byteBudget;
    int m_openElements = 0;
    Leaf m_leaf = Leaf::None;
    QString m_text; // of the leaf being read
    std::vector<Open> m_open;
    std::deque<PlistValue> m_values; // elements of the open arrays
    std::deque<PlistDict::Entry> m_entries; // entries of the open dictionaries
    PlistValue m_root;
    bool m_hasRoot = false;
    // Short texts met again (keys, bookmark types) share one copy.
    std::vector<QString> m_recent;
    TextBlocks<QString> m_textBlocks;
    TextBlocks<QByteArray> m_byteBlocks;
};

} // namespace PlistCodec
