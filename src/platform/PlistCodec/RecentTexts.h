#pragma once

#include <QStringView>

#include <array>
#include <optional>

namespace PlistCodec {

// The last text met at each of a few places picked by the address of its characters. Most repeated
// texts (keys, bookmark types) share one buffer, so they are known again here by that address
// without hashing their text; a text known here is always one met before.
class RecentTexts
{
public:
    // The number remembered with the same buffer, if any.
    std::optional<quint64> find(QStringView text) const
    {
        const Recent &recent = at(text);
        if (recent.data == text.data() && recent.size == text.size())
            return recent.id;
        return std::nullopt;
    }

    void remember(QStringView text, quint64 id) { at(text) = Recent { text.data(), text.size(), id }; }

private:
    struct Recent
    {
        const QChar *data = nullptr;
        qsizetype size = -1;
        quint64 id = 0;
    };

    Recent &at(QStringView text) { return m_recent[(quintptr(text.data()) >> 4) % m_recent.size()]; }
    const Recent &at(QStringView text) const { return m_recent[(quintptr(text.data()) >> 4) % m_recent.size()]; }

    std::array<Recent, 64> m_recent;
};

} // namespace PlistCodec
