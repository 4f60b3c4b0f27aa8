#pragma once

#include "RecentTexts.h"

#include "platform/LargePages.h"

#include <QStringView>
#include <QtGlobal>

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

namespace PlistCodec {

// The object number of each distinct string text, in one flat table with open addressing that is
// allocated once for the texts to come: a large tree holds hundreds of thousands of strings, and one
// allocation each would cost more than the rest of the write. A slot holds the high half of the
// text's hash and the text's number, eight bytes, so that far more of the table stays in the cache;
// the text itself is the writer's object of that number.
//
// A walk ahead of the numbering tells the table every text it will be asked for, in the same order,
// and the table hashes them then. Each find() then knows the slot of a text a few places ahead and
// has it fetched: once the table outgrows the cache, waiting for slots costs more than the rest of
// the numbering.
class StringNumbers
{
public:
    // The next text find() will be asked for.
    void expect(QStringView text)
    {
        if (m_expectedRecent.find(text))
            return;
        m_expectedRecent.remember(text, 0);
        m_hashes.push_back(hashOf(text));
    }

    // Texts expect() was told of that find() will look up; every other one was just met before.
    std::size_t expected() const { return m_hashes.size(); }

    // Makes the table for the texts expected, at most 0.7 full: linear probing then still looks at
    // about two slots a text, and at 200,000 bookmarks this is the largest table the writer holds.
    void reserve()
    {
        const auto size = std::size_t(std::min<quint64>(m_hashes.size() * 10 / 7 + 1, kMaxSlots));
        m_slots.reserve(size);
        LargePages::advise(m_slots.data(), qsizetype(size * sizeof(Slot)));
        m_slots.assign(size, Slot {});
    }

    // The number of `text`, given `next` when the text is new; `added` tells which. `textOf` gives
    // the text of a number handed out before. Texts come in the order expect() was told of them.
    template <typename TextOf> quint64 find(QStringView text, quint64 next, bool &added, const TextOf &textOf)
    {
        if (const std::optional<quint64> known = m_recent.find(text)) {
            added = false;
            return *known;
        }
        Q_ASSERT(m_nextHash < m_hashes.size() && m_hashes[m_nextHash] == hashOf(text));
        const quint64 hash = m_nextHash < m_hashes.size() ? m_hashes[m_nextHash] : hashOf(text);
        ++m_nextHash;
        if (m_nextHash + kLookAhead < m_hashes.size())
            __builtin_prefetch(&m_slots[slotOf(m_hashes[m_nextHash + kLookAhead])]);
        releaseUsedHashes();
        const quint64 id = findText(text, hash, next, added, textOf);
        m_recent.remember(text, id);
        return id;
    }

private:
    static constexpr quint32 kEmpty = ~quint32(0);
    // A slot is picked by 32 bits of the hash. Numbers have 32 bits too, so no more texts than that
    // are ever numbered and a table of this size always keeps a slot empty.
    static constexpr quint64 kMaxSlots = quint64(1) << 32;
    // How many texts ahead a slot is fetched: enough to cover a fetch from memory.
    static constexpr std::size_t kLookAhead = 16;

    struct Slot
    {
        quint32 tag = 0;
        quint32 id = kEmpty;
    };

    template <typename TextOf>
    quint64 findText(QStringView text, quint64 hash, quint64 next, bool &added, const TextOf &textOf)
    {
        const quint32 tag = quint32(hash >> 32);
        const std::size_t size = m_slots.size();
        for (std::size_t at = slotOf(hash);; at = at + 1 == size ? 0 : at + 1) {
            Slot &slot = m_slots[at];
            if (slot.id == kEmpty) {
                slot = Slot { tag, quint32(next) };
                added = true;
                return next;
            }
            if (slot.tag == tag && textOf(slot.id) == text) {
                added = false;
                return slot.id;
            }
        }
    }

    // Where the search for a hash starts: its low half scaled to the table, so that the slot says
    // nothing of the tag, the high half.
    std::size_t slotOf(quint64 hash) const { return std::size_t((quint64(quint32(hash)) * m_slots.size()) >> 32); }

    // Hands back the pages of the hashes already looked up, a large page at a time: the writer's
    // memory peaks as the numbering ends, when none of them is needed any more.
    void releaseUsedHashes()
    {
        const std::size_t bytes = m_nextHash * sizeof(quint64);
        if (bytes - m_releasedHashBytes < std::size_t(LargePages::kSize))
            return;
        LargePages::release(m_hashes.data(), qsizetype(bytes));
        m_releasedHashBytes = bytes;
    }

    // A quick hash of the UTF-16 units, eight bytes at a time, mixed at the end so that the low bits
    // that pick a slot depend on every byte.
    static quint64 hashOf(QStringView text)
    {
        const char *bytes = reinterpret_cast<const char *>(text.utf16());
        std::size_t left = std::size_t(text.size()) * 2;
        quint64 hash = quint64(left);
        for (; left >= 8; left -= 8, bytes += 8) {
            quint64 word = 0;
            std::memcpy(&word, bytes, 8);
            hash = (((hash << 5) | (hash >> 59)) ^ word) * 0x517cc1b727220a95ull;
        }
        if (left > 0) {
            quint64 word = 0;
            std::memcpy(&word, bytes, left);
            hash = (((hash << 5) | (hash >> 59)) ^ word) * 0x517cc1b727220a95ull;
        }
        hash ^= hash >> 33;
        hash *= 0xff51afd7ed558ccdull;
        hash ^= hash >> 33;
        return hash;
    }

    std::vector<Slot> m_slots;
    RecentTexts m_recent;
    std::vector<quint64> m_hashes; // of the texts expected, in order
    std::size_t m_nextHash = 0;
    std::size_t m_releasedHashBytes = 0;
    RecentTexts m_expectedRecent;
};

} // namespace PlistCodec
