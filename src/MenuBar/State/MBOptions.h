#pragma once

#include <QList>
#include <QString>

// The server regions and interface languages the popover offers, and the positions of the
// saved choices in them.
class MBOptions
{
public:
    MBOptions() = delete;

    struct Region
    {
        QString id;
        // The display name in the current interface language; an unknown id names itself.
        QString title() const;
        bool operator==(const Region &other) const { return id == other.id; }
    };

    struct Language
    {
        QString id;
        QString title; // the language's own name, never translated
        QString flagAsset;
        bool operator==(const Language &) const = default;
    };

    // "china_mainland", "international".
    static const QList<Region> &regions();
    // The supported interface languages in their order.
    static const QList<Language> &languages();

    // Position of the saved "selectedRegion" ("china_mainland" when absent); 0 when not offered.
    static qint64 savedRegionIndex();
    // Position of the current interface language; 0 when not offered.
    static qint64 savedLanguageIndex();
};
