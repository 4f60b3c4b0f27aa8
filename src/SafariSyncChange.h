#pragma once

#include "platform/PlistValue.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

// One change record for Safari's iCloud bookmark agent: a node this application added, retitled,
// moved or deleted in the bookmark file. Only `isMove` may change after construction.
class SafariSyncChange
{
public:
    SafariSyncChange(QString type, QString token, QString bookmarkType, QString bookmarkUUID,
                     std::optional<QString> serverID = std::nullopt,
                     std::optional<QStringList> changedAttributes = std::nullopt,
                     std::optional<QByteArray> deletedSyncData = std::nullopt, bool isMove = false);

    const QString &type() const { return m_type; }
    const QString &token() const { return m_token; }
    const QString &bookmarkType() const { return m_bookmarkType; }
    const QString &bookmarkUUID() const { return m_bookmarkUUID; }
    const std::optional<QString> &serverID() const { return details().serverID; }
    const std::optional<QStringList> &changedAttributes() const { return details().changedAttributes; }
    const std::optional<QByteArray> &deletedSyncData() const { return details().deletedSyncData; }
    bool isMove() const { return m_isMove; }
    void setIsMove(bool isMove) { m_isMove = isMove; }

    // The form in which the record is kept in the outbox and written into "Sync" → "Changes".
    PlistDict toDictionary() const;

    // The list that replaces a file's "Changes" when `newRecords` join `existingChanges` (the value
    // read from the file, of any type): every non-"Delete" record before every "Delete" one, old
    // before new within each kind, order kept; elements that are not dictionaries are dropped.
    static PlistArray joinChanges(const PlistValue &existingChanges, const PlistArray &newRecords);

private:
    // What only some records carry, held apart: a new account's first download makes a record for
    // every bookmark, nearly all of them "Add"s without any of it.
    struct Details
    {
        std::optional<QString> serverID;
        std::optional<QStringList> changedAttributes;
        std::optional<QByteArray> deletedSyncData;
    };

    const Details &details() const;

    QString m_type;
    QString m_token;
    QString m_bookmarkType;
    QString m_bookmarkUUID;
    std::shared_ptr<const Details> m_details; // none when the record carries none of them
    bool m_isMove = false;
};
