#include "MBNotice.h"

QList<MBNoticeItem> MBNoticeParser::parseAll(const QStringList &fragments)
{
    QList<MBNoticeItem> items;
    for (const QString &fragment : fragments) {
        const QString trimmed = fragment.trimmed();
        if (!trimmed.isEmpty())
            items.append({trimmed, std::nullopt, {}, trimmed});
    }
    return items;
}
