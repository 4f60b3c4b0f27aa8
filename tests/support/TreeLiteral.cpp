/*
 * Turns short texts such as "a* F[b=X]" into bookmark trees for tests and turns trees back into
 * nearly the same notation, so that results compare as strings. parse() builds Literal values,
 * which toFileNode() converts to property-list nodes and toServerNode() to JSON. renderNode() goes
 * back from property lists, and relies on the "U-" prefix that toFileNode() gives UUIDs to recover
 * names and spot new nodes. renderRecords() lists sync changes in the same style, and fault()
 * checks them against the "S-" and "D-" values. The notation and prefixes must therefore change on
 * both sides together.
 */
#include "TreeLiteral.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>

namespace {

// Characters that end a word. '#' is not among them, so it stays part of the name, and neither is
// '!', which renderNode() writes but the parser does not treat as a mark.
const QString kSpecial = QStringLiteral(" []=*^?%$");

// One parsed node, before it is known whether it becomes a file node or a server node.
struct Literal
{
    QString name;
    // Unset means the title is base(). "a=" sets it to an empty title, which is not the same.
    std::optional<QString> title;
    // Read for leaves in file nodes; there it wins over a title given with '='.
    bool missingTitle = false;
    QString sync; // "", "*", "^" or "%"
    bool notDictionary = false;
    bool folder = false;
    // False for "F[]", which makes a folder without a children key rather than one with an empty
    // array.
    bool hasChildren = false;
    std::vector<Literal> children;

    // The name up to the first '#'. "a#1" and "a#2" thus share the title and address of "a" but
    // get different ids, which gives duplicates in one tree.
    QString base() const { return name.section(QLatin1Char('#'), 0, 0); }
};

// A recursive descent parser: list() and node() call each other for nested folders and share
// m_pos, which moves forward only.
class Parser
{
public:
    explicit Parser(const QString &text)
        : m_text(text)
    { }

    // Stops at ']' without consuming it. Inside a folder node() steps over it; at the top level it
    // is left there, and the atEnd() check in parse() catches it.
    std::vector<Literal> list()
    {
        std::vector<Literal> nodes;
        for (skipSpaces(); m_pos < m_text.size() && m_text[m_pos] != QLatin1Char(']'); skipSpaces())
            nodes.push_back(node());
        return nodes;
    }

    bool atEnd() const { return m_pos >= m_text.size(); }

private:
    Literal node()
    {
        Literal literal;
        // '$' is a whole node by itself: marks or brackets after it are not read as belonging to
        // it.
        if (m_text[m_pos] == QLatin1Char('$')) {
            ++m_pos;
            literal.notDictionary = true;
            return literal;
        }
        literal.name = word();
        Q_ASSERT(!literal.name.isEmpty());
        // Marks may come in any order, and a repeated one replaces the earlier. "a#2=New*" gives
        // name "a#2", title "New" and sync "*".
        while (m_pos < m_text.size()) {
            const QChar c = m_text[m_pos];
            if (c == QLatin1Char('=')) {
                ++m_pos;
                literal.title = word();
            } else if (c == QLatin1Char('?')) {
                ++m_pos;
                literal.missingTitle = true;
            } else if (c == QLatin1Char('*') || c == QLatin1Char('^') || c == QLatin1Char('%')) {
                ++m_pos;
                literal.sync = c;
            } else {
                break;
            }
        }
        // The bracket must follow the name and marks directly. In "F [a]" the space ends F, and
        // the next node would start at '[' with an empty name, which the assertion above rejects.
        if (m_pos < m_text.size() && m_text[m_pos] == QLatin1Char('[')) {
            ++m_pos;
            literal.folder = true;
            literal.children = list();
            literal.hasChildren = !literal.children.empty();
            Q_ASSERT(m_pos < m_text.size() && m_text[m_pos] == QLatin1Char(']'));
            ++m_pos;
        }
        return literal;
    }

    QString word()
    {
        const qsizetype start = m_pos;
        while (m_pos < m_text.size() && !kSpecial.contains(m_text[m_pos]))
            ++m_pos;
        return m_text.mid(start, m_pos - start);
    }

    void skipSpaces()
    {
        while (m_pos < m_text.size() && m_text[m_pos] == QLatin1Char(' '))
            ++m_pos;
    }

    QString m_text;
    qsizetype m_pos = 0;
};

std::vector<Literal> parse(const QString &text)
{
    Parser parser(text);
    std::vector<Literal> nodes = parser.list();
    Q_ASSERT(parser.atEnd());
    return nodes;
}

QString address(const QString &base)
{
    return QStringLiteral("https://") + base + QStringLiteral(".example/");
}

// The ids are derived from the full name, so a test can predict them: "a#2*" gets "U-a#2", "S-a#2"
// and "D-a#2", but the title "a".
PlistValue toFileNode(const Literal &literal)
{
    // A plain string in the place of a dictionary, for trees with an entry that is no node.
    if (literal.notDictionary)
        return QStringLiteral("junk");
    PlistDict node;
    const QString title = literal.title.value_or(literal.base());
    if (literal.folder) {
        node.insert(QStringLiteral("WebBookmarkType"), QStringLiteral("WebBookmarkTypeList"));
        node.insert(QStringLiteral("WebBookmarkUUID"), QStringLiteral("U-") + literal.name);
        node.insert(QStringLiteral("Title"), title);
        if (literal.hasChildren) {
            PlistArray children;
            for (const Literal &child : literal.children)
                children.push_back(toFileNode(child));
            node.insert(QStringLiteral("Children"), std::move(children));
        }
    } else {
        node.insert(QStringLiteral("WebBookmarkType"), QStringLiteral("WebBookmarkTypeLeaf"));
        node.insert(QStringLiteral("WebBookmarkUUID"), QStringLiteral("U-") + literal.name);
        node.insert(QStringLiteral("URLString"), address(literal.base()));
        if (!literal.missingTitle) {
            PlistDict uri;
            uri.insert(QStringLiteral("title"), title);
            node.insert(QStringLiteral("URIDictionary"), std::move(uri));
        }
    }
    if (!literal.sync.isEmpty()) {
        PlistDict sync;
        // '*' gives a server id and data, '^' an id without data, and '%' data with an id that is
        // present but empty.
        const bool emptyID = literal.sync == QLatin1String("%");
        sync.insert(QStringLiteral("ServerID"), emptyID ? QString() : QStringLiteral("S-") + literal.name);
        if (literal.sync != QLatin1String("^"))
            sync.insert(QStringLiteral("Data"), (QStringLiteral("D-") + literal.name).toUtf8());
        node.insert(QStringLiteral("Sync"), std::move(sync));
    }
    return node;
}

// Sync marks and '?' have no effect here; a title is written in either case.
QJsonObject toServerNode(const Literal &literal)
{
    QJsonObject node { { QStringLiteral("id"), QStringLiteral("n-") + literal.name },
        { QStringLiteral("title"), literal.title.value_or(literal.base()) } };
    if (!literal.folder) {
        node.insert(QStringLiteral("url"), address(literal.base()));
        return node;
    }
    if (literal.hasChildren) {
        QJsonArray children;
        for (const Literal &child : literal.children)
            children.append(toServerNode(child));
        node.insert(QStringLiteral("children"), children);
    }
    return node;
}

QJsonArray toServerArray(const QString &text)
{
    QJsonArray nodes;
    for (const Literal &literal : parse(text))
        nodes.append(toServerNode(literal));
    return nodes;
}

QString baseOfAddress(const QString &url)
{
    static const QRegularExpression pattern(QStringLiteral("^https://(.*)\\.example/$"));
    const QRegularExpressionMatch match = pattern.match(url);
    return match.hasMatch() ? match.captured(1) : url;
}

// A node counts as new when its UUID lacks the "U-" that toFileNode() writes, or when it has no
// UUID string.
bool isNew(const PlistDict &node)
{
    return !node.value(QStringLiteral("WebBookmarkUUID")).string().value_or(QString()).startsWith(QStringLiteral("U-"));
}

bool isLeafNode(const PlistDict &node)
{
    return node.value(QStringLiteral("WebBookmarkType")).string().value_or(QString()).contains(QStringLiteral("Leaf"));
}

// The node's name: from its UUID when it came from a literal, else from its address or title.
QString nameOf(const PlistDict &node)
{
    // The UUID is known to be a string here, since isNew() is false only for one that starts with
    // "U-"; mid(2) drops that prefix.
    if (!isNew(node))
        return node.value(QStringLiteral("WebBookmarkUUID")).string()->mid(2);
    return isLeafNode(node) ? baseOfAddress(node.value(QStringLiteral("URLString")).string().value_or(QString()))
                            : node.value(QStringLiteral("Title")).string().value_or(QString());
}

// Writes the parts in a fixed order: name, title, sync mark, '!', children. Expected strings must
// keep that order, although the parser takes the marks in any.
QString renderNode(const PlistValue &value)
{
    const PlistDict *node = value.dict();
    if (!node)
        return QStringLiteral("$");
    const QString name = nameOf(*node);
    const QString base = name.section(QLatin1Char('#'), 0, 0);
    QString text = name;
    const bool leaf = isLeafNode(*node);
    const std::optional<QString> title = leaf
        ? node->value(QStringLiteral("URIDictionary")).string(QStringLiteral("title"))
        : node->value(QStringLiteral("Title")).string();
    // A title is shown only where it differs from the default, so "a=a" renders as "a", and "a#2"
    // with title "a" stays "a#2".
    if (!title)
        text += QLatin1Char('?');
    else if (*title != base)
        text += QLatin1Char('=') + *title;
    const std::optional<QString> serverID = node->value(QStringLiteral("Sync")).string(QStringLiteral("ServerID"));
    const bool hasData
        = !node->value(QStringLiteral("Sync")).data(QStringLiteral("Data")).value_or(QByteArray()).isEmpty();
    // An empty server id without data gets no mark, and neither does data without a server id.
    if (serverID && !serverID->isEmpty())
        text += hasData ? QStringLiteral("*") : QStringLiteral("^");
    else if (serverID && hasData)
        text += QLatin1Char('%');
    if (isNew(*node))
        text += QLatin1Char('!');
    if (!leaf) {
        // "[-]" is an empty array that is present; "[]" is a missing one. This shows whether code
        // under test left an empty children key behind.
        const PlistValue &children = node->value(QStringLiteral("Children"));
        if (children.array() && children.array()->empty())
            text += QStringLiteral("[-]");
        else
            text += QLatin1Char('[') + TreeLiteral::render(children) + QLatin1Char(']');
    }
    return text;
}

// Maps UUIDs to nodes at any depth. The pointers lead into the given trees, which must stay alive
// and unchanged while the map is used. On a repeated UUID the later node wins.
void collect(const PlistArray &nodes, QHash<QString, const PlistDict *> &byUUID)
{
    for (const PlistValue &value : nodes) {
        if (const PlistDict *node = value.dict()) {
            byUUID.insert(node->value(QStringLiteral("WebBookmarkUUID")).string().value_or(QString()), node);
            if (const PlistArray *children = node->value(QStringLiteral("Children")).array())
                collect(*children, byUUID);
        }
    }
}

// What is wrong with a record for its node, or nothing.
QString fault(const SafariSyncChange &change, const PlistDict &node)
{
    // Returns the first fault found, so the order of the checks decides which one a test sees.
    const QString kind = isLeafNode(node) ? QStringLiteral("Leaf") : QStringLiteral("Folder");
    const QString name = nameOf(node);
    const bool add = change.type() == QLatin1String("Add");
    const bool remove = change.type() == QLatin1String("Delete");
    static const QRegularExpression tokenPattern(
        QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"));
    if (!tokenPattern.match(change.token()).hasMatch())
        return QStringLiteral("token");
    if (change.bookmarkType() != kind)
        return QStringLiteral("kind");
    // An added node must come without a server id; the other types must carry one.
    if (add != !change.serverID())
        return QStringLiteral("server id presence");
    // The expected id is built from the name, as toFileNode() does, so a record that carries
    // another node's id is found out.
    if (!add && change.serverID() != QStringLiteral("S-") + name)
        return QStringLiteral("server id");
    // Sync data belongs to deletions alone, and must be there for them.
    if (remove != change.deletedSyncData().has_value())
        return QStringLiteral("sync data presence");
    if (remove && change.deletedSyncData() != (QStringLiteral("D-") + name).toUtf8())
        return QStringLiteral("sync data");
    // A change of title is the one attribute change accepted, and the next check limits it to
    // leaves in a "Modify" record.
    if (change.changedAttributes() && change.changedAttributes() != QStringList { QStringLiteral("Title") })
        return QStringLiteral("attributes");
    if (change.changedAttributes() && (kind != QLatin1String("Leaf") || change.type() != QLatin1String("Modify")))
        return QStringLiteral("title record");
    if (change.isMove() && (change.type() != QLatin1String("Modify") || change.changedAttributes()))
        return QStringLiteral("move record");
    // A "Modify" must be either a move or a title change; the check before this one rules out both
    // at once.
    if (change.type() == QLatin1String("Modify") && !change.isMove() && !change.changedAttributes())
        return QStringLiteral("empty modify");
    return {};
}

// '+' is an addition, '-' a deletion, '>' a move and '~' another modification.
QString prefix(const SafariSyncChange &change)
{
    if (change.type() == QLatin1String("Add"))
        return QStringLiteral("+");
    if (change.type() == QLatin1String("Delete"))
        return QStringLiteral("-");
    return change.isMove() ? QStringLiteral(">") : QStringLiteral("~");
}

} // namespace

namespace TreeLiteral {

PlistArray fileNodes(const QString &text)
{
    PlistArray nodes;
    for (const Literal &literal : parse(text))
        nodes.push_back(toFileNode(literal));
    return nodes;
}

// For a text with exactly one node that is a dictionary; "a b" or "$" fails the assertion.
PlistDict fileNode(const QString &text)
{
    PlistArray nodes = fileNodes(text);
    Q_ASSERT(nodes.size() == 1 && nodes.front().dict());
    return *nodes.front().dict();
}

// The children key is present even for an empty text, then with an empty array.
PlistDict fileRoot(const QString &topLevel)
{
    PlistDict root;
    root.insert(QStringLiteral("Children"), fileNodes(topLevel));
    return root;
}

QString serverNodes(const QString &text)
{
    return QString::fromUtf8(QJsonDocument(toServerArray(text)).toJson(QJsonDocument::Compact));
}

// An unset text leaves its section out, noChildren keeps the section without a children key, and
// an empty text gives it an empty array.
QString serverTree(const std::optional<QString> &bar, const std::optional<QString> &other)
{
    QJsonArray sections;
    const auto addSection = [&](const QString &id, const QString &title, const std::optional<QString> &text) {
        if (!text)
            return;
        QJsonObject section { { QStringLiteral("id"), id }, { QStringLiteral("title"), title },
            { QStringLiteral("parentId"), QStringLiteral("0") } };
        if (*text != noChildren)
            section.insert(QStringLiteral("children"), toServerArray(*text));
        sections.append(section);
    };
    addSection(QStringLiteral("1"), QStringLiteral("书签栏"), bar);
    addSection(QStringLiteral("2"), QStringLiteral("其他书签"), other);
    const QJsonObject root { { QStringLiteral("id"), QStringLiteral("0") }, { QStringLiteral("title"), QString() },
        { QStringLiteral("children"), sections } };
    return QString::fromUtf8(QJsonDocument(QJsonArray { root }).toJson(QJsonDocument::Compact));
}

QString render(const PlistArray &nodes)
{
    QStringList parts;
    for (const PlistValue &node : nodes)
        parts << renderNode(node);
    return parts.join(QLatin1Char(' '));
}

// Gives an empty text when the value is no array, which is how a folder without children comes out
// as "[]".
QString render(const PlistValue &children)
{
    return children.array() ? render(*children.array()) : QString();
}

QString renderRecords(const std::vector<SafariSyncChange> &changes, const std::vector<const PlistArray *> &trees)
{
    QHash<QString, const PlistDict *> byUUID;
    // A deleted node is found only if one of the trees still holds it, so deletions need the tree
    // from before the change as well.
    for (const PlistArray *tree : trees)
        collect(*tree, byUUID);
    QSet<QString> tokens;
    QStringList parts;
    for (const SafariSyncChange &change : changes) {
        const PlistDict *node = byUUID.value(change.bookmarkUUID());
        if (!node) {
            parts << prefix(change) + QStringLiteral("(bad: unknown node ") + change.bookmarkUUID() + QLatin1Char(')');
            continue;
        }
        QString text = prefix(change) + nameOf(*node);
        QString problem = fault(change, *node);
        // Tokens must differ between records and from the UUID of their own bookmark. An earlier
        // fault hides this one, yet the token is still noted below, so a later reuse is reported.
        if (problem.isEmpty() && (tokens.contains(change.token()) || change.token() == change.bookmarkUUID()))
            problem = QStringLiteral("token reused");
        tokens.insert(change.token());
        if (!problem.isEmpty())
            text += QStringLiteral("(bad: ") + problem + QLatin1Char(')');
        // A faulty record stays in the output with its fault, as in "-b(bad: sync data)", so a
        // failed comparison tells the reason.
        parts << text;
    }
    return parts.join(QLatin1Char(' '));
}

} // namespace TreeLiteral
