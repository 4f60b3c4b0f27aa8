#include "VerdanePayload.h"

#include "BookmarkNodeKeys.h"
#include "BookmarkText.h"
#include "JsonWriter.h"
#include "PayloadLeafCounter.h"
#include "TreeDigest.h"
#include "platform/Heap.h"
#include "platform/LockedFile.h"
#include "platform/PlistArena.h"
#include "platform/PlistCodec.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <QHash>
#include <QUuid>

using namespace BookmarkNodeKeys;

namespace {

const QString kBookmarksBarTitle = QStringLiteral("BookmarksBar");
const QString kUntitledFolder = QStringLiteral("未命名");
// The characters of the id a node without one is given.
constexpr qsizetype kNewIdLength = 36;

qsizetype decimalDigits(qint64 number)
{
    qsizetype digits = 1;
    for (; number >= 10; number /= 10)
        ++digits;
    return digits;
}

bool hasTitle(const PlistDict *node, const QString &title)
{
    const QString *nodeTitle = node->value(kTitle).stringRef();
    return nodeTitle && BookmarkText::same(*nodeTitle, title);
}

const PlistDict *firstWithTitle(const VerdanePayload::Nodes &nodes, const QString &title)
{
    for (const PlistDict *node : nodes) {
        if (hasTitle(node, title))
            return node;
    }
    return nullptr;
}

} // namespace

const char *VerdanePayload::BuildError::what() const noexcept
{
    switch (m_case) {
    case notADictionary: return "notADictionary";
    case missingTopChildren: return "missingTopChildren";
    case missingBookmarksBar: return "missingBookmarksBar";
    case jsonFailed: return "jsonFailed";
    }
    return "";
}

// ---- reading the file ----------------------------------------------------------------------

PlistDict VerdanePayload::loadRoot(const QUrl &url, const QStringList &keys)
{
    return rootOf(PlistCodec::readFileKeeping(url.toLocalFile(), keys));
}

PlistDict VerdanePayload::rootOf(PlistValue root)
{
    PlistDict *dict = root.dict();
    if (!dict)
        throw BuildError(BuildError::notADictionary);
    return std::move(*dict);
}

VerdanePayload::Nodes VerdanePayload::plistChildren(const PlistDict &node)
{
    Nodes children;
    if (const PlistArray *array = node.value(kChildren).array()) {
        children.reserve(array->size());
        for (const PlistValue &child : *array) {
            if (const PlistDict *dict = child.dict())
                children.push_back(dict);
        }
    }
    return children;
}

VerdanePayload::Nodes VerdanePayload::topContainers(const PlistDict &root)
{
    return plistChildren(root);
}

VerdanePayload::Nodes VerdanePayload::realBarChildren(const PlistDict &root)
{
    const PlistDict *bar = firstWithTitle(topContainers(root), kBookmarksBarTitle);
    return bar ? plistChildren(*bar) : Nodes();
}

const PlistDict *VerdanePayload::verdaneContainer(const PlistDict &root)
{
    return firstWithTitle(topContainers(root), kVerdaneContainerTitle);
}

VerdanePayload::Nodes VerdanePayload::mirrorChildren(const PlistDict &container, const QString &subTitle)
{
    const PlistDict *subfolder = firstWithTitle(plistChildren(container), subTitle);
    return subfolder ? plistChildren(*subfolder) : Nodes();
}

// ---- node readers and converters -----------------------------------------------------------

bool VerdanePayload::isLeaf(const PlistDict &node)
{
    const QString *type = node.value(kType).stringRef();
    return (type && type->contains(QLatin1String("Leaf"))) || node.value(kURLString).stringRef();
}

QString VerdanePayload::title(const PlistDict &node)
{
    const QString *folderTitle = node.value(kTitle).stringRef();
    if (folderTitle && !folderTitle->isEmpty())
        return *folderTitle;
    const QString *leafTitle = node.value(kURIDictionary)[kURITitle].stringRef();
    if (leafTitle && !leafTitle->isEmpty())
        return *leafTitle;
    return QString();
}

std::optional<QString> VerdanePayload::url(const PlistDict &node)
{
    const QString *address = node.value(kURLString).stringRef();
    if (address && !address->isEmpty())
        return *address;
    return std::nullopt;
}

VerdanePayload::Node VerdanePayload::chromeNode(const PlistDict &node)
{
    Node result;
    if (const QString *uuid = node.value(kUUID).stringRef())
        result.id = *uuid;
    result.title = title(node);
    if (isLeaf(node)) {
        result.url = url(node);
        // A bookmark of the file is let go once made a payload node, which shares its texts: a bar of
        // many bookmarks is not held twice while the text is written.
        const_cast<PlistDict &>(node) = PlistDict();
        return result;
    }
    if (result.title.isEmpty())
        result.title = kUntitledFolder;
    // Payload nodes are only made from the tree buildPayload holds, and writing them lets it go.
    result.folder = const_cast<PlistDict *>(&node);
    return result;
}

// A node that is neither a bookmark nor a folder has no place in the payload: the payload's nodes
// are as many as the file's bookmarks and folders, whatever else a list holds.
bool VerdanePayload::isShown(const PlistDict &node)
{
    const QString *type = node.value(kType).stringRef();
    return isLeaf(node) || (type && *type == kTypeList);
}

std::size_t VerdanePayload::shownCount(const Nodes &nodes)
{
    return std::size_t(std::count_if(nodes.begin(), nodes.end(), [](const PlistDict *node) { return isShown(*node); }));
}

void VerdanePayload::NodeBudget::take(std::size_t count)
{
    if (count > left)
        throw PlistCodec::tooLargeToRead();
    left -= count;
}

VerdanePayload::NodeList VerdanePayload::chromeList(const Nodes &nodes, NodeBudget &budget)
{
    const std::size_t shown = shownCount(nodes);
    budget.take(shown);
    NodeList list;
    list.reserve(shown);
    for (const PlistDict *node : nodes) {
        if (isShown(*node))
            list.push_back(chromeNode(*node));
    }
    return list;
}

// A folder's children are converted only when a merge needs them; until then they are written
// straight from the file.
std::optional<VerdanePayload::NodeList> VerdanePayload::takeChildren(Node &node, NodeBudget &budget)
{
    if (node.folder) {
        node.children = chromeList(plistChildren(*node.folder), budget);
        node.folder = nullptr;
    }
    return std::move(node.children);
}

// ---- merging and renumbering ---------------------------------------------------------------

// Bookmarks are the same when their addresses are equal, everything else when the titles are.
// A node without a "url" counts as a folder, a bookmark without an address included.
VerdanePayload::NodeList VerdanePayload::mergeLists(NodeList first, NodeList second, NodeBudget &budget)
{
    // Whether it is a bookmark, and its address or title: the text is shared, not copied.
    using Identity = std::pair<bool, QString>;
    const auto identity = [](const Node &node) {
        return node.url ? Identity { true, BookmarkText::key(*node.url) }
                        : Identity { false, BookmarkText::key(node.title) };
    };
    QHash<Identity, std::size_t> firstInSecond;
    std::vector<Identity> secondKeys;
    secondKeys.reserve(second.size());
    for (std::size_t i = 0; i < second.size(); ++i) {
        secondKeys.push_back(identity(second[i]));
        if (!firstInSecond.contains(secondKeys.back()))
            firstInSecond.insert(secondKeys.back(), i);
    }

    // What is kept of `first` moves forward in place; the rest of `second` follows it.
    std::size_t kept = 0;
    QHash<Identity, std::size_t> seen; // key -> position of its first node among those kept
    std::vector<bool> paired(second.size(), false);
    for (Node &node : first) {
        const Identity key = identity(node);
        if (const auto it = seen.constFind(key); it != seen.cend()) {
            if (!node.url)
                mergeChildren(first[*it], takeChildren(node, budget), budget);
            continue;
        }
        seen.insert(key, kept);
        if (const auto twin = firstInSecond.constFind(key); twin != firstInSecond.cend()) {
            paired[*twin] = true;
            if (!node.url) {
                node.children = mergeLists(takeChildren(node, budget).value_or(NodeList()),
                                           takeChildren(second[*twin], budget).value_or(NodeList()), budget);
            }
        }
        if (&first[kept] != &node)
            first[kept] = std::move(node);
        ++kept;
    }
    first.erase(first.begin() + std::ptrdiff_t(kept), first.end());
    for (std::size_t i = 0; i < second.size(); ++i) {
        if (paired[i])
            continue;
        Node &node = second[i];
        if (const auto it = seen.constFind(secondKeys[i]); it != seen.cend()) {
            if (!node.url)
                mergeChildren(first[*it], takeChildren(node, budget), budget);
            continue;
        }
        seen.insert(secondKeys[i], first.size());
        first.push_back(std::move(node));
    }
    return first;
}

void VerdanePayload::mergeChildren(Node &target, std::optional<NodeList> extra, NodeBudget &budget)
{
    target.children = mergeLists(
        takeChildren(target, budget).value_or(NodeList()), std::move(extra).value_or(NodeList()), budget);
}

// ---- the payload ---------------------------------------------------------------------------

void VerdanePayload::writeNode(Output &out, Node node, const QString *parentId, qint64 index)
{
    const QString id = node.id ? *std::move(node.id) : QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    JsonWriter &writer = out.writer;
    writer.beginObject();
    if (out.digest)
        out.digest->beginNode();
    if (node.children || node.folder) {
        writer.key(QLatin1String("children"));
        writer.beginArray();
        if (out.digest)
            out.digest->beginChildren();
        if (node.folder) {
            writeFolderChildren(out, *node.folder, id);
        } else {
            for (std::size_t i = 0; i < node.children->size(); ++i)
                writeNode(out, std::move((*node.children)[i]), &id, qint64(i));
        }
        writer.endArray();
        if (out.digest)
            out.digest->endList();
    }
    writer.key(QLatin1String("id"));
    writer.value(id);
    if (parentId) {
        writer.key(QLatin1String("index"));
        writer.value(index);
        writer.key(QLatin1String("parentId"));
        writer.value(*parentId);
    }
    writer.key(QLatin1String("title"));
    writer.value(node.title);
    if (node.url) {
        writer.key(QLatin1String("url"));
        writer.value(*node.url);
    }
    writer.endObject();
    if (out.digest)
        out.digest->endNode(id, parentId, node.title, node.url);
}

void VerdanePayload::writeFolderChildren(Output &out, PlistDict &folder, const QString &folderId)
{
    qint64 index = 0;
    for (const PlistDict *child : plistChildren(folder)) {
        if (isShown(*child))
            writeNode(out, chromeNode(*child), &folderId, index++);
    }
    folder = PlistDict();
}

// ---- what the text takes -------------------------------------------------------------------

// The characters writeNode() writes for a node, apart from its children's, and what it may write.
// Texts are measured as the writer escapes them; a node without an id is given one of kNewIdLength.
qsizetype VerdanePayload::TextSize::add(const QString *id, const QString &title, const std::optional<QString> &url,
    qsizetype parentIdSize, qint64 index, bool hasChildren)
{
    const qsizetype idSize = id ? JsonWriter::escapedSize(*id) : kNewIdLength + 2;
    qsizetype own = 1 + 5 + idSize + 9 + JsonWriter::escapedSize(title) + 1; // {"id":…,"title":…}
    if (hasChildren)
        own += 11 + 2 + 1; // "children":[…],
    if (parentIdSize >= 0)
        own += 9 + decimalDigits(index) + 12 + parentIdSize; // ,"index":…,"parentId":…
    if (url)
        own += 7 + JsonWriter::escapedSize(*url); // ,"url":…
    if (index > 0)
        ++own; // the comma before it
    exact += own;
    if (exact > most)
        throw PlistCodec::tooLargeToRead();
    allowed += kTextPerNode
        + kTextPerCharacter * ((id ? id->size() : kNewIdLength) + title.size() + (url ? url->size() : 0));
    return idSize;
}

void VerdanePayload::measure(const Node &node, qsizetype parentIdSize, qint64 index, NodeBudget &budget, TextSize &size)
{
    const qsizetype idSize = size.add(node.id ? &*node.id : nullptr, node.title, node.url, parentIdSize, index,
        node.children || node.folder);
    if (node.children) {
        for (std::size_t i = 0; i < node.children->size(); ++i)
            measure((*node.children)[i], idSize, qint64(i), budget, size);
    }
    if (node.folder)
        measureFolder(*node.folder, idSize, budget, size);
}

// As chromeNode() makes nodes of a folder's children, without letting them go; they count against
// the budget.
void VerdanePayload::measureFolder(const PlistDict &folder, qsizetype folderIdSize, NodeBudget &budget, TextSize &size)
{
    const Nodes children = plistChildren(folder);
    budget.take(shownCount(children));
    qint64 index = 0;
    for (const PlistDict *child : children) {
        if (!isShown(*child))
            continue;
        const QString *uuid = child->value(kUUID).stringRef();
        const QString shownTitle = title(*child);
        if (isLeaf(*child)) {
            size.add(uuid, shownTitle, url(*child), folderIdSize, index++, false);
        } else {
            const qsizetype idSize = size.add(
                uuid, shownTitle.isEmpty() ? kUntitledFolder : shownTitle, std::nullopt, folderIdSize, index++, true);
            measureFolder(*child, idSize, budget, size);
        }
    }
}

// The nodes point into `root`, which must outlive them.
VerdanePayload::Node VerdanePayload::payloadTree(const PlistDict &root, NodeBudget &budget)
{
    if (!root.value(kChildren).array())
        throw BuildError(BuildError::missingTopChildren);
    if (!firstWithTitle(topContainers(root), kBookmarksBarTitle))
        throw BuildError(BuildError::missingBookmarksBar);

    const PlistDict *container = verdaneContainer(root);
    NodeList bar = mergeLists(chromeList(realBarChildren(root), budget),
        container ? chromeList(mirrorChildren(*container, kBarSectionTitle), budget) : NodeList(), budget);
    NodeList other = container ? chromeList(mirrorChildren(*container, kOtherSectionTitle), budget) : NodeList();

    Node rootNode{QStringLiteral("0"), QString(), std::nullopt, NodeList()};
    rootNode.children->push_back(Node{QStringLiteral("1"), kBarSectionTitle, std::nullopt, std::move(bar)});
    rootNode.children->push_back(Node{QStringLiteral("2"), kOtherSectionTitle, std::nullopt, std::move(other)});
    return rootNode;
}

// Only what the payload shows is kept: a large file's iCloud records would double what it holds.
const QStringList &VerdanePayload::payloadKeys()
{
    static const QStringList keys { kChildren, kTitle, kType, kURLString, kURIDictionary, kURITitle, kUUID };
    return keys;
}

// The file's tree goes a folder at a time while the text is written: what it took goes back to the
// system as it goes, so that the text grows into it.
QString VerdanePayload::buildPayload(const QUrl &url, QString *treeDigest)
{
    return payloadOf(
        rootOf(PlistCodec::readFileKeeping(url.toLocalFile(), payloadKeys(), PlistArena::FreedBlocks::Returned)),
        QFileInfo(url.toLocalFile()).size(), treeDigest);
}

QString VerdanePayload::buildPayload(const LockedFile &file, QString *treeDigest)
{
    return payloadOf(rootOf(PlistCodec::readFileKeeping(file, payloadKeys(), PlistArena::FreedBlocks::Returned)),
        file.size(), treeDigest);
}

// The text is written straight from the file's tree, which is let go a folder at a time as it is
// written, so the text and the whole tree are never held at once. A file with more nodes than its
// size allows, or whose nodes would write more text than they or the file may, is refused as one
// too large to read; the nodes are counted and the text measured before the text takes its room.
QString VerdanePayload::payloadOf(PlistDict root, qint64 fileSize, QString *treeDigest)
{
    NodeBudget budget { std::max(kLeastNodes, std::size_t(fileSize / kFileBytesPerNode)) };
    Node rootNode = payloadTree(root, budget);
    // The brackets around the root, and each node.
    TextSize size { 2, 2, qsizetype(fileSize) * kTextPerFileByte };
    measure(rootNode, -1, 0, budget, size);
    if (size.exact > size.allowed)
        throw PlistCodec::tooLargeToRead();
    // What matching the bar's nodes took, and the file's bookmarks, go back to the system before the
    // text takes its room.
    Heap::release();
    PlistArena::giveBackKeptBlocks();
    JsonWriter writer(size.exact, size.allowed);
    std::optional<TreeDigest> digest;
    if (treeDigest)
        digest.emplace();
    Output out { writer, digest ? &*digest : nullptr };
    try {
        writer.beginArray();
        if (digest)
            digest->beginList();
        writeNode(out, std::move(rootNode), nullptr, 0);
        writer.endArray();
    } catch (const JsonWriter::TooLong &) {
        throw PlistCodec::tooLargeToRead();
    }
    if (digest) {
        digest->endList();
        *treeDigest = digest->result();
    }
    QString text = writer.take();
    Q_ASSERT(text.size() == size.exact);
    return text;
}

// Hashed a slice at a time, so a large payload is never held a second time as UTF-8. A slice never
// ends between the two halves of a surrogate pair, so the bytes are those of the whole text's.
QString VerdanePayload::md5(const QString &text)
{
    constexpr qsizetype kSlice = 16 * 1024;
    QCryptographicHash hash(QCryptographicHash::Md5);
    for (qsizetype at = 0; at < text.size();) {
        qsizetype length = std::min(kSlice, text.size() - at);
        if (at + length < text.size() && text.at(at + length - 1).isHighSurrogate())
            --length;
        hash.addData(QStringView(text).sliced(at, length).toUtf8());
        at += length;
    }
    return QString::fromLatin1(hash.result().toHex());
}

int VerdanePayload::leafCount(const QString &payload)
{
    return PayloadLeafCounter::count(payload);
}

// ---- counting the bar ----------------------------------------------------------------------

int VerdanePayload::realBarLeafCount(const QUrl &url)
{
    // Only what tells folders, bookmarks and the bar apart is kept.
    static const QStringList keys{kChildren, kTitle, kType, kURLString};
    return realBarLeafCount(loadRoot(url, keys));
}

int VerdanePayload::realBarLeafCount(const PlistDict &root)
{
    return countLeaves(realBarChildren(root));
}

int VerdanePayload::countLeaves(const Nodes &nodes)
{
    int count = 0;
    for (const PlistDict *node : nodes) {
        const Nodes children = plistChildren(*node);
        if (!children.empty())
            count += countLeaves(children);
        else if (isLeaf(*node))
            ++count;
    }
    return count;
}
