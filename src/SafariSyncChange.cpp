/*
 * Builds change records, turns them into property-list dictionaries and merges lists of those. The
 * optional values sit behind a pointer that stays null when none is given, so their accessors go
 * through details(). joinChanges() works on finished dictionaries and orders them by their type
 * entry alone.
 */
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
    , m_isMove(isMove)
{
    // One value is enough to make the block. It is const and shared between copies of a record,
    // while m_isMove stays outside it, so setIsMove() on one copy leaves the others alone.
    if (serverID || changedAttributes || deletedSyncData)
        m_details = std::make_shared<const Details>(
            Details { std::move(serverID), std::move(changedAttributes), std::move(deletedSyncData) });
}

const SafariSyncChange::Details &SafariSyncChange::details() const
{
    // Static because the accessors return references into it, which must outlive the call.
    static const Details kNone;
    return m_details ? *m_details : kNone;
}

PlistDict SafariSyncChange::toDictionary() const
{
    PlistDict record;
    record.insert(kRecordType, m_type);
    record.insert(kRecordToken, m_token);
    record.insert(QStringLiteral("BookmarkType"), m_bookmarkType);
    record.insert(kRecordBookmarkUUID, m_bookmarkUUID);
    if (serverID())
        record.insert(QStringLiteral("BookmarkServerID"), *serverID());
    if (changedAttributes()) {
        PlistArray attributes;
        for (const QString &attribute : *changedAttributes())
            attributes.emplace_back(attribute);
        record.insert(QStringLiteral("ChangedAttributes"), std::move(attributes));
    }
    if (deletedSyncData())
        record.insert(QStringLiteral("DeletedBookmarkSyncData"), *deletedSyncData());
    if (m_isMove)
        record.insert(QStringLiteral("IsMove"), true);
    return record;
}

PlistArray SafariSyncChange::joinChanges(const PlistValue &existingChanges, const PlistArray &newRecords)
{
    static const PlistArray kNoRecords;
    // A value that is not an array counts as an empty list.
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
    // Old [Add A, Delete B] and new [Add C, Delete D] give A, C, B, D. Records with equal tokens
    // are all kept.
    pass(oldRecords, false);
    pass(newRecords, false);
    pass(oldRecords, true);
    pass(newRecords, true);
    return joined;
}
