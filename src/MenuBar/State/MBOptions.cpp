/*
 * Holds the fixed tables of regions and languages and turns the saved choices into positions in
 * them. Both position methods go through indexOfId, so the order of a table is part of its
 * meaning: moving an entry changes the index it gets, and renaming an id makes a choice saved
 * under the old one fall back to 0.
 */
#include "MBOptions.h"

#include "LanguageManager.h"
#include "MenuBar/DesignSystem/MBLocalization.h"
#include "platform/UserDefaults.h"

namespace {

template <typename Entry> qint64 indexOfId(const QList<Entry> &entries, const QString &id)
{
    for (qsizetype i = 0; i < entries.size(); ++i) {
        if (entries.at(i).id == id)
            return i;
    }
    // 0 is also the position of the first entry, so the caller cannot tell a missing id from that
    // one. Neither table is empty, so 0 is a valid index.
    return 0;
}

} // namespace

QString MBOptions::Region::title() const
{
    if (id == QLatin1String("china_mainland"))
        return MBS(QStringLiteral("menubar.region.china_mainland"), QStringLiteral("中国大陆节点"));
    if (id == QLatin1String("international"))
        return MBS(QStringLiteral("menubar.region.international"), QStringLiteral("国际节点"));
    // Has a title although regions() does not list it.
    if (id == QLatin1String("local"))
        return MBS(QStringLiteral("menubar.region.local"), QStringLiteral("本地"));
    return id;
}

const QList<MBOptions::Region> &MBOptions::regions()
{
    static const QList<Region> table = { { QStringLiteral("china_mainland") }, { QStringLiteral("international") } };
    return table;
}

const QList<MBOptions::Language> &MBOptions::languages()
{
    static const QList<Language> table = {
        { QStringLiteral("zh-Hans"), QStringLiteral("简体中文"), QStringLiteral("flag_cn") },
        { QStringLiteral("zh-Hant"), QStringLiteral("繁體中文"), QStringLiteral("flag_cn") },
        { QStringLiteral("en"), QStringLiteral("English"), QStringLiteral("flag_us") },
        { QStringLiteral("ja"), QStringLiteral("日本語"), QStringLiteral("flag_jp") },
        { QStringLiteral("ko"), QStringLiteral("한국어"), QStringLiteral("flag_kr") },
        { QStringLiteral("de"), QStringLiteral("Deutsch"), QStringLiteral("flag_de") },
        { QStringLiteral("es"), QStringLiteral("Español"), QStringLiteral("flag_es") },
    };
    return table;
}

qint64 MBOptions::savedRegionIndex()
{
    const QString saved
        = UserDefaults::standard().string(QStringLiteral("selectedRegion")).value_or(QStringLiteral("china_mainland"));
    return indexOfId(regions(), saved);
}

qint64 MBOptions::savedLanguageIndex()
{
    // "ko" gives 4; an id outside the table gives 0.
    return indexOfId(languages(), LanguageManager::currentLanguage());
}
