/*
 * Converts the download preferences to and from text, prints change summaries and builds the
 * strategy that belongs to a preference. fromRawValue() searches allCases() by rawValue(), so a
 * new case must appear in both to be recognised. The resolver hands the caller sole ownership of a
 * fresh strategy.
 */
#include "BookmarkSyncStrategy.h"

#include "AddOnly/KeepICloudAddOnlyStrategy.h"
#include "Overwrite/IgnoreICloudOverwriteStrategy.h"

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
    // LastSyncedBar stores this text with its bar and compares it on load, so a changed spelling
    // makes bars already kept count as absent.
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
    // QMap iterates in ascending key order, so equal summaries print alike.
    for (auto entry = summary.cbegin(); entry != summary.cend(); ++entry)
        entries << QLatin1Char('"') + entry.key() + QStringLiteral("\": ") + QString::number(entry.value());
    return QLatin1Char('[') + entries.join(QStringLiteral(", ")) + QLatin1Char(']');
}

std::unique_ptr<BookmarkDownloadStrategy> BookmarkSyncStrategyResolver::make(BookmarkSyncPreference preference)
{
    if (preference == BookmarkSyncPreference::keepICloud)
        return std::make_unique<KeepICloudAddOnlyStrategy>();
    return std::make_unique<IgnoreICloudOverwriteStrategy>();
}
