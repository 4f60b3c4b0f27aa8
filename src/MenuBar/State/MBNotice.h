#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// One server notice for the notice bar.
struct MBNoticeItem
{
    QString text;
    std::optional<QString> link;
    QStringList backgroundColors;
    QString rawHTML;

    bool operator==(const MBNoticeItem &) const = default;
};

// Stand-in until the notice HTML reader lands: every fragment that is not blank becomes one
// notice whose text is the trimmed fragment.
class MBNoticeParser
{
public:
    MBNoticeParser() = delete;

    static QList<MBNoticeItem> parseAll(const QStringList &fragments);
};
