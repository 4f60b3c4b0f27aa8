// Any server notice must parse without a crash, the same way twice, and no more of them than the
// most that are read; a link that reaches the browser is http, https or mailto; every colour read
// has red, green and blue within 0 to 1.

#include "MenuBar/State/MBNotice.h"
#include "MenuBar/State/MBNoticeColorParser.h"

#include <cstdint>
#include <cstdlib>

namespace {

void checkColor(const QString &token)
{
    const std::optional<MBNoticeRGBA> color = MBNoticeColorParser::parse(token);
    if (color != MBNoticeColorParser::parse(token))
        std::abort();
    if (!color)
        return;
    for (const double channel : { color->red, color->green, color->blue }) {
        if (!(channel >= 0 && channel <= 1))
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString input = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    const QStringList fragments = input.split(u'\n');
    qsizetype unread = -1;
    const QList<MBNoticeItem> items = MBNoticeParser::parseAll(fragments, &unread);
    if (items != MBNoticeParser::parseAll(fragments))
        std::abort();
    // Reading stops only once the most notices are read.
    if (items.size() > MBNoticeParser::kMaxNotices || unread < 0 || unread > fragments.size()
        || (unread > 0 && items.size() != MBNoticeParser::kMaxNotices))
        std::abort();
    for (const MBNoticeItem &item : items) {
        if (item.text.isEmpty() || item.isShortcutPlaceholder())
            std::abort();
        if (const std::optional<QUrl> url = item.externalURL()) {
            const QString scheme = url->scheme().toLower();
            if (scheme != u"http" && scheme != u"https" && scheme != u"mailto")
                std::abort();
        }
        for (const QString &token : item.backgroundColors)
            checkColor(token);
    }
    checkColor(input);
    return 0;
}
