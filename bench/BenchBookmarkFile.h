#pragma once

// The bookmark file the benchmarks time: a bookmarks bar of folders of 100 bookmarks each, every
// bookmark with an iCloud identity, then an empty reading list.

#include "platform/PlistValue.h"

#include <QRandomGenerator>
#include <QUuid>

#include <algorithm>
#include <initializer_list>
#include <utility>
#include <vector>

namespace BenchBookmarkFile {

constexpr int kFolderSize = 100;

inline QString newUuid()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

inline PlistDict entries(std::initializer_list<std::pair<const char *, PlistValue>> list)
{
    PlistDict dict;
    for (const auto &[key, value] : list)
        dict.insert(QString::fromLatin1(key), value);
    return dict;
}

inline PlistValue bookmark(int n)
{
    QByteArray data(40, '\0');
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(data.data()), data.size() / 4);
    return entries({ { "WebBookmarkType", QStringLiteral("WebBookmarkTypeLeaf") }, { "WebBookmarkUUID", newUuid() },
        { "URLString", QStringLiteral("https://site%1.example.com/articles/%2?ref=bench").arg(n % 500).arg(n) },
        { "URIDictionary", entries({ { "title", QStringLiteral("Bookmark %1 书签").arg(n) } }) },
        { "Sync", entries({ { "ServerID", QStringLiteral("SRV-%1").arg(newUuid()) }, { "Data", data } }) } });
}

inline PlistValue folder(const QString &title, PlistArray children)
{
    return entries({ { "WebBookmarkType", QStringLiteral("WebBookmarkTypeList") }, { "WebBookmarkUUID", newUuid() },
        { "Title", title }, { "Children", std::move(children) } });
}

inline PlistValue bookmarkFile(int count)
{
    PlistArray folders;
    for (int first = 0; first < count; first += kFolderSize) {
        PlistArray leaves;
        for (int n = first; n < std::min(count, first + kFolderSize); ++n)
            leaves.push_back(bookmark(n));
        folders.push_back(folder(QStringLiteral("Folder %1").arg(first / kFolderSize), std::move(leaves)));
    }
    PlistArray top { folder(QStringLiteral("BookmarksBar"), std::move(folders)),
        folder(QStringLiteral("com.apple.ReadingList"), {}) };
    return entries({ { "Children", std::move(top) }, { "WebBookmarkFileVersion", PlistValue::fromInt(1) },
        { "WebBookmarkType", QStringLiteral("WebBookmarkTypeList") }, { "WebBookmarkUUID", newUuid() },
        { "Title", QString() } });
}

inline PlistValue &barOf(PlistValue &root)
{
    return (*root.dict()->find(QStringLiteral("Children"))->array())[0];
}

// Retitles every hundredth bookmark of the bar, the first among them, to `prefix` and its number.
inline void retitleEveryHundredth(PlistValue &root, const QString &prefix)
{
    int n = 0;
    for (PlistValue &folder : *barOf(root).dict()->find(QStringLiteral("Children"))->array()) {
        for (PlistValue &leaf : *folder.dict()->find(QStringLiteral("Children"))->array()) {
            if (n++ % 100 == 0)
                leaf.dict()->find(QStringLiteral("URIDictionary"))->dict()->insert(
                    QStringLiteral("title"), prefix + QString::number(n));
        }
    }
}

// Takes the iCloud identity off every bookmark of the bar, as a file written from the server's tree
// holds none yet.
inline void dropICloudIdentities(PlistValue &root)
{
    for (PlistValue &folder : *barOf(root).dict()->find(QStringLiteral("Children"))->array()) {
        for (PlistValue &leaf : *folder.dict()->find(QStringLiteral("Children"))->array())
            leaf.dict()->remove(QStringLiteral("Sync"));
    }
}

// Gives every folder below the bar an iCloud identity, as the bookmarks already have one.
inline void syncFolders(PlistValue &bar)
{
    for (PlistValue &folder : *bar.dict()->find(QStringLiteral("Children"))->array()) {
        QByteArray data(40, '\x5a');
        folder.dict()->insert(QStringLiteral("Sync"),
            entries({ { "ServerID", QStringLiteral("SRV-%1").arg(newUuid()) }, { "Data", data } }));
    }
}

} // namespace BenchBookmarkFile
