#pragma once

#include <QColor>

struct MBNoticeItem;

// The colours of a notice pill, all derived from the notice's own colour: its hue, with each
// colour's saturation capped and its brightness fixed.
struct MBNoticePalette
{
    QColor surface;
    QColor hoverSurface;
    QColor border;
    QColor text;
    QColor shadow;

    // The palette of a notice's first background colour; the green default without a notice or
    // when that colour cannot be read.
    static MBNoticePalette make(const MBNoticeItem *item);

    bool operator==(const MBNoticePalette &) const = default;
};
