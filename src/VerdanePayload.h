#pragma once

#include "platform/PlistValue.h"

#include <QString>
#include <QUrl>

#include <exception>
#include <optional>
#include <vector>

class JsonWriter;
class LockedFile;
class TreeDigest;

// The upload payload: a normalised JSON copy of the bookmarks bar (root "0" with the sections "1"
// and "2"), its MD5 fingerprint, and bookmark counts. Stateless; only reads the bookmark file.
class VerdanePayload
{
public:
    VerdanePayload() = delete;

    static inline const QString kVerdaneContainerTitle = QStringLiteral("Verdane");
    static inline const QString kBarSectionTitle = QStringLiteral("书签栏");
    static inline const QString kOtherSectionTitle = QStringLiteral("其他书签");
    // A payload's text takes at most kTextPerNode characters for each node it writes, and
    // kTextPerCharacter for each character of the texts the node holds (its id, title and address),
    // counted each time a text is written, as the reader counts them. A bookmark file's text takes
    // about three quarters of that; what is refused is a file whose nodes write far more than they
    // hold, as many children each writing a long id of their folder, or texts of characters written
    // as escapes. The text is measured, and refused, before it takes its room.
    static constexpr qsizetype kTextPerNode = 64;
    static constexpr qsizetype kTextPerCharacter = 2;
    // Whatever its nodes hold, a payload's text takes at most kTextPerFileByte characters for each
    // byte of the file: texts a file stores once and its nodes share (one long title for all) are
    // written at each node. A bookmark file's text, its repeated bookmarks included, takes under
    // three. The count stops, and the file is refused, as soon as it passes the most.
    static constexpr qsizetype kTextPerFileByte = 16;
    // Of the nodes a payload writes, there are at most one for every kFileBytesPerNode bytes of the
    // file, and kLeastNodes whatever its size; each list is counted before any of it is written or
    // held. A bookmark file spends about 140 bytes on each, a repeated bookmark about 86, and a
    // binary one of an address alone under 40.
    static constexpr qint64 kFileBytesPerNode = 32;
    static constexpr std::size_t kLeastNodes = 1024;
    // User-defaults key of the fingerprint of the last uploaded or applied payload.
    static inline const QString kLastPayloadMD5Key = QStringLiteral("lastVerdanePayloadMD5");

    class BuildError : public std::exception
    {
    public:
        enum Case { notADictionary, missingTopChildren, missingBookmarksBar, jsonFailed };

        explicit BuildError(Case errorCase) : m_case(errorCase) {}
        Case errorCase() const { return m_case; }
        // The case name, as log lines show it.
        const char *what() const noexcept override;
        bool operator==(const BuildError &other) const { return m_case == other.m_case; }

    private:
        Case m_case;
    };

    // Child nodes, pointing into the node they were read from.
    using Nodes = std::vector<const PlistDict *>;

    // Throws what loadRoot() throws, then BuildError. Given `treeDigest`, sets it to the digest of
    // the tree the text holds (TreeDigest), taken as the text is written.
    static QString buildPayload(const QUrl &url, QString *treeDigest = nullptr);
    // The same of a file open under its lock.
    static QString buildPayload(const LockedFile &file, QString *treeDigest = nullptr);
    // 32 lower-case hexadecimal digits of the MD5 of the text's UTF-8 bytes.
    static QString md5(const QString &text);
    // Bookmarks (nodes with a string "url") in a payload; 0 for text that is not a JSON array.
    static int leafCount(const QString &payload);
    // Bookmarks under the bookmarks bar; throws what loadRoot() throws.
    static int realBarLeafCount(const QUrl &url);
    static int realBarLeafCount(const PlistDict &root);

    // Throws DomainError when the file cannot be read (a denied read stays recognisable) or is not
    // a property list, BuildError::notADictionary when its top level is not a dictionary. Only the
    // entries named in `keys` are kept.
    static PlistDict loadRoot(const QUrl &url, const QStringList &keys);
    static Nodes plistChildren(const PlistDict &node);
    static Nodes topContainers(const PlistDict &root);
    static Nodes realBarChildren(const PlistDict &root);
    static const PlistDict *verdaneContainer(const PlistDict &root);
    static Nodes mirrorChildren(const PlistDict &container, const QString &subTitle);

private:
    // One node of the payload tree. Its parent's id and its index are those of the place it is
    // written at. A node without an id of its own in the file is given a new one when written.
    struct Node
    {
        std::optional<QString> id;
        QString title;
        std::optional<QString> url;
        std::optional<std::vector<Node>> children;
        // A folder whose children are still those of the file's node, which is let go once written.
        PlistDict *folder = nullptr;
    };
    using NodeList = std::vector<Node>;

    static bool isLeaf(const PlistDict &node);
    static bool isShown(const PlistDict &node);
    static std::size_t shownCount(const Nodes &nodes);
    static QString title(const PlistDict &node);
    static std::optional<QString> url(const PlistDict &node);
    // How many more of the file's nodes may be made payload nodes.
    struct NodeBudget
    {
        std::size_t left;
        // Throws DomainError (too large to read) when `count` more are more than are left.
        void take(std::size_t count);
    };

    static Node chromeNode(const PlistDict &node);
    static NodeList chromeList(const Nodes &nodes, NodeBudget &budget);
    static NodeList mergeLists(NodeList first, NodeList second, NodeBudget &budget);
    static std::optional<NodeList> takeChildren(Node &node, NodeBudget &budget);
    static void mergeChildren(Node &target, std::optional<NodeList> extra, NodeBudget &budget);
    static int countLeaves(const Nodes &nodes);
    // Where the payload is written, and the digest taken of it, if any.
    struct Output
    {
        JsonWriter &writer;
        TreeDigest *digest;
    };
    // The root has no parent, and so no index.
    static void writeNode(Output &out, Node node, const QString *parentId, qint64 index);
    static void writeFolderChildren(Output &out, PlistDict &folder, const QString &folderId);
    static Node payloadTree(const PlistDict &root, NodeBudget &budget);
    // What the payload's text takes, and what it may take, in characters.
    struct TextSize
    {
        qsizetype exact;
        qsizetype allowed;
        qsizetype most; // whatever the nodes hold
        // Adds a node written at `index` under a parent whose id takes `parentIdSize` characters
        // (none when negative), apart from its children; the characters its own id takes. Throws
        // DomainError (too large to read) once the text passes the most.
        qsizetype add(const QString *id, const QString &title, const std::optional<QString> &url,
            qsizetype parentIdSize, qint64 index, bool hasChildren);
    };
    // Measures a node and every node below it; the nodes still in the file, the children of a
    // folder's node, count against the budget.
    static void measure(const Node &node, qsizetype parentIdSize, qint64 index, NodeBudget &budget, TextSize &size);
    static void measureFolder(const PlistDict &folder, qsizetype folderIdSize, NodeBudget &budget, TextSize &size);
    // The entries of a node the payload shows.
    static const QStringList &payloadKeys();
    // A file's root read keeping those, as loadRoot() gives it.
    static PlistDict rootOf(PlistValue root);
    // The payload of a file's root, the file being `fileSize` bytes.
    static QString payloadOf(PlistDict root, qint64 fileSize, QString *treeDigest);
};
