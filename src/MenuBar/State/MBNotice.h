#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

// One server notice: a plain one-line text, the target of its first link, the colour tokens its
// fragment declares and the fragment itself.
struct MBNoticeItem
{
    QString text;
    std::optional<QString> link;
    QStringList backgroundColors;
    QString rawHTML;

    // "__SHORTCUTS__": a link that marks a notice the bar does not show.
    static const QString &shortcutPlaceholder();
    bool isShortcutPlaceholder() const;
    // The link as an absolute URL when its scheme is http, https or mailto; absent otherwise.
    std::optional<QUrl> externalURL() const;

    bool operator==(const MBNoticeItem &) const = default;
};

// Reads the server's notice HTML: a small subset of tags, entities and colour declarations.
// Every reader takes any text in time linear in its length and never fails; what it cannot use
// it drops.
class MBNoticeParser
{
public:
    MBNoticeParser() = delete;

    // The most notices read from one list: the bar shows one at a time, and a server could send
    // tens of thousands.
    static constexpr qsizetype kMaxNotices = 100;

    // Input order, without fragments that give no notice or carry the shortcut placeholder; at
    // most kMaxNotices, the fragments after the last of them are not read. `unread` receives their
    // number.
    static QList<MBNoticeItem> parseAll(const QStringList &fragments, qsizetype *unread = nullptr);
    static std::optional<MBNoticeItem> parse(const QString &fragment);
    static QString plainText(const QString &html);
    static QStringList backgroundColors(const QString &html);
    static QStringList colorTokens(const QString &text);
    static QString decodeEntities(const QString &text);

private:
    static std::optional<QString> firstLink(QStringView html);
    static std::optional<QString> sanitizePlaceholder(const std::optional<QString> &value);
};
