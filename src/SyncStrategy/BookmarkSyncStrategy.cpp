#include "BookmarkSyncStrategy.h"

#include "AddOnly/KeepICloudAddOnlyStrategy.h"
#include "BookmarkText.h"
#include "CompareV2.h"
#include "Overwrite/IgnoreICloudOverwriteStrategy.h"

#include <QHash>
#include <QSet>

namespace {

using LeafKey = std::optional<QString> (*)(const QString &url);

// One level of the bars and, through the folders that match, the levels below it.
bool levelHoldsUnmatched(
    const std::vector<BookmarkCollection> &local, const std::vector<BookmarkCollection> *server, LeafKey leafKey)
{
    static const std::vector<BookmarkCollection> kNoNodes;
    QSet<QString> leaves;
    QHash<QString, const BookmarkCollection *> folders; // the first folder of each title
    for (const BookmarkCollection &node : server ? *server : kNoNodes) {
        if (!node.url) {
            const QString key = BookmarkText::key(node.title);
            if (!folders.contains(key))
                folders.insert(key, &node);
        } else if (const std::optional<QString> key = leafKey(*node.url)) {
            leaves.insert(*key);
        }
    }
    for (const BookmarkCollection &node : local) {
        if (node.url) {
            const std::optional<QString> key = leafKey(*node.url);
            if (key && !leaves.contains(*key))
                return true;
            continue;
        }
        const BookmarkCollection *twin = folders.value(BookmarkText::key(node.title));
        if (!twin)
            return true;
        if (node.children && levelHoldsUnmatched(*node.children, twin->children ? &*twin->children : nullptr, leafKey))
            return true;
    }
    return false;
}

} // namespace

std::optional<BookmarkSyncPreference> BookmarkSyncPreference::fromRawValue(const QString &rawValue)
{
    for (const BookmarkSyncPreference &preference : allCases()) {
        if (preference.rawValue() == rawValue)
            return preference;
    }
    return std::nullopt;
}

const QList<BookmarkSyncPreference> &BookmarkSyncPreference::allCases()
{
    static const QList<BookmarkSyncPreference> cases{keepICloud, ignoreICloud};
    return cases;
}

QString BookmarkSyncPreference::rawValue() const
{
    return m_case == keepICloud ? QStringLiteral("keepICloud") : QStringLiteral("ignoreICloud");
}

QString BookmarkSyncPreference::displayName() const
{
    return m_case == keepICloud ? QStringLiteral("保留 iCloud(只增)") : QStringLiteral("忽略 iCloud(完全覆盖)");
}

const BookmarkSyncOutcome BookmarkSyncOutcome::none{};

QString describeSummary(const QMap<QString, int> &summary)
{
    if (summary.isEmpty())
        return QStringLiteral("[:]");
    QStringList entries;
    for (auto entry = summary.cbegin(); entry != summary.cend(); ++entry)
        entries << QLatin1Char('"') + entry.key() + QStringLiteral("\": ") + QString::number(entry.value());
    return QLatin1Char('[') + entries.join(QStringLiteral(", ")) + QLatin1Char(']');
}

bool BookmarkDownloadStrategy::barHoldsUnmatched(
    const std::vector<BookmarkCollection> &local, const std::vector<BookmarkCollection> &server, LeafKey leafKey)
{
    const QString barId = QStringLiteral("1");
    const BookmarkCollection *localBar = CompareV2::findSection(barId, local);
    if (!localBar || !localBar->children)
        return false;
    const BookmarkCollection *serverBar = CompareV2::findSection(barId, server);
    return levelHoldsUnmatched(
        *localBar->children, serverBar && serverBar->children ? &*serverBar->children : nullptr, leafKey);
}

std::unique_ptr<BookmarkDownloadStrategy> BookmarkSyncStrategyResolver::make(BookmarkSyncPreference preference)
{
    if (preference == BookmarkSyncPreference::keepICloud)
        return std::make_unique<KeepICloudAddOnlyStrategy>();
    return std::make_unique<IgnoreICloudOverwriteStrategy>();
}
