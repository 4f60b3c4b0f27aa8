#pragma once

#include "BookmarkCollection.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QString>
#include <QStringView>

#include <optional>
#include <vector>

// The digest of a bookmark tree: 32 lower-case hexadecimal digits of the MD5 of its nodes written
// as compact JSON, each node with only "children", "id", "parentId", "title" and "url", in that
// order, and strings escaped as Qt's JSON writer escapes them. Two texts of one tree (keys in
// another order, other spacing, other escapes, extra keys) have the same digest. The text is hashed
// as it is written, a slice at a time: no copy of the tree is made for it. A lone surrogate, which
// no tree read from JSON holds, is written as "?", as the payload's text writes it.
class TreeDigest
{
public:
    TreeDigest();

    static QString of(const BookmarkCollections &tree);

    // A list of nodes: the tree, or a node's "children" once beginChildren() has opened them.
    void beginList();
    void endList();
    // A node's children, if it has any, come before its other keys.
    void beginNode();
    void beginChildren();
    void endNode(QStringView id, const QString *parentId, QStringView title, const std::optional<QString> &url);

    QString result();

private:
    void node(const BookmarkCollection &node);
    void key(const char *name);
    void string(QStringView text);
    void put(char c) { m_buffer.append(c); }
    void flushIfFull();
    // Whether the innermost list or node has had nothing yet; it has something from now on.
    bool takeFirst();

    QCryptographicHash m_hash { QCryptographicHash::Md5 };
    QByteArray m_buffer;
    // Whether the innermost list or node has had an item or key yet.
    std::vector<bool> m_first;
};
