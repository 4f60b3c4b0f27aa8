#pragma once

#include <QByteArrayView>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

// Counts the bookmarks of the bookmarks bar straight from the bytes of a binary property list,
// without building its tree: only the bar's dictionaries, their keys and the values that tell a
// folder from a bookmark are looked at. It counts what the tree would give: the leaves under the
// first top-level container titled "BookmarksBar", a folder with child dictionaries counting its
// children instead of itself.
class BarLeafWalker
{
public:
    // Nothing when `bytes` are not a binary list with a dictionary at its root. Throws DomainError
    // on bad content, on nesting deeper than the codec reads and on references that expand further
    // than the list has bytes.
    static std::optional<int> count(QByteArrayView bytes);

private:
    enum class Key : std::uint8_t { unknown, other, children, title, type, url };
    struct Span
    {
        std::uint64_t at = 0; // just after the marker and its count
        std::uint64_t length = 0;
        std::uint8_t kind = 0; // the marker's high half
    };

    explicit BarLeafWalker(QByteArrayView bytes);

    bool start();
    int countBar();
    // The leaves under the dictionaries of the array `index`; nothing when it is no array or holds
    // no dictionary.
    std::optional<int> countNodes(std::uint64_t index, int depth);
    bool isLeaf(const Span &dict);
    // The first entry under `key`, as the tree's dictionaries find it.
    std::optional<Span> value(const Span &dict, Key key);
    std::optional<std::uint64_t> valueIndex(const Span &dict, Key key);
    Key keyOf(std::uint64_t index);

    Span object(std::uint64_t index);
    std::uint64_t reference(const Span &container, std::uint64_t i) const;
    QString text(const Span &string) const;
    const std::uint8_t *bytesAt(std::uint64_t at, std::uint64_t length) const;
    std::uint64_t bigEndian(std::uint64_t at, std::uint64_t size) const;
    void visit(int depth);
    [[noreturn]] static void fail();

    const std::uint8_t *m_data;
    std::uint64_t m_size;
    std::uint64_t m_tableOffset = 0;
    std::uint64_t m_objectCount = 0;
    std::uint64_t m_top = 0;
    std::uint8_t m_offsetSize = 0;
    std::uint8_t m_refSize = 0;
    std::uint64_t m_budget = 0;
    // By object number, decided on first use: keys and bookmark types are shared by many nodes.
    std::vector<Key> m_keys;
    std::vector<std::uint8_t> m_leafTypes; // 0 not decided, 1 no, 2 yes
    std::vector<bool> m_onPath; // the arrays on the way down to the node being counted
};
