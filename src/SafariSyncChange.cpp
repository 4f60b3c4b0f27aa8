#include "SafariSyncChange.h"

#include "BookmarkNodeKeys.h"

using namespace BookmarkNodeKeys;

SafariSyncChange::SafariSyncChange(QString type, QString token, QString bookmarkType, QString bookmarkUUID,
                                   std::optional<QString> serverID, std::optional<QStringList> changedAttributes,
                                   std::optional<QByteArray> deletedSyncData, bool isMove)
    : m_type(std::move(type))
    , m_token(std::move(token))
    , m_bookmarkType(std::move(bookmarkType))
    , m_bookmarkUUID(std::move(bookmarkUUID))
    , m_serverID(std::move(serverID))
    , m_changedAttributes(std::move(changedAttributes))
    , m_deletedSyncData(std::move(deletedSyncData))
    , m_isMove(isMove)
{
}

PlistDict SafariSyncChange::toDictionary() const
{
    PlistDict record;
    record.insert(kRecordType, m_type);
    record.insert(kRecordToken, m_token);
    record.insert(QStringLiteral("BookmarkType"), m_bookmarkType);
    record.insert(kRecordBookmarkUUID, m_bookmarkUUID);
    if (m_serverID)
        record.insert(QStringLiteral("BookmarkServerID"), *m_serverID);
    if (m_changedAttributes) {
        PlistArray attributes;
        for (const QString &attribute : *m_changedAttributes)
            attributes.emplace_back(attribute);
        record.insert(QStringLiteral("ChangedAttributes"), std::move(attributes));
    }
    if (m_deletedSyncData)
        record.insert(QStringLiteral("DeletedBookmarkSyncData"), *m_deletedSyncData);
    if (m_isMove)
        record.insert(QStringLiteral("IsMove"), true);
    return record;
}

PlistArray SafariSyncChange::joinChanges(const PlistValue &existingChanges, const PlistArray &newRecords)
{
    static const PlistArray kNoRecords;
    const PlistArray &oldRecords = existingChanges.array() ? *existingChanges.array() : kNoRecords;
    const auto isDelete = [](const PlistValue &record) {
        return record.string(kRecordType) == kDelete;
    };
    PlistArray joined;
    joined.reserve(oldRecords.size() + newRecords.size());
    const auto pass = [&](const PlistArray &source, bool deletes) {
        for (const PlistValue &record : source) {
            if (record.isDict() && isDelete(record) == deletes)
                joined.push_back(record);
        }
    };
    pass(oldRecords, false);
    pass(newRecords, false);
    pass(oldRecords, true);
    pass(newRecords, true);
    return joined;
}
