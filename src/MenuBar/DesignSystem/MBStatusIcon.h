#pragma once

#include "SyncBadgeStatus.h"

#include <QImage>

class QPainter;

// The status item's image: the plain glyph, drawn as a template, while the push connection is
// down; the glyph with a green dot, or with the transfer badge (a coloured rounded square with a
// white glyph), while it is up.
class MBStatusIcon
{
public:
    MBStatusIcon() = delete;

    struct Image
    {
        QImage image;
        // A template is tinted to the menu bar's text colour where it is shown.
        bool isTemplate = false;
    };

    // `base` is drawn at its device pixel ratio; sizes follow its width in points.
    static Image render(const QImage &base, bool connected, SyncBadgeStatus badge, qreal badgeOpacity = 1.0);

    // `base` in one colour, its alpha kept: the glyph as the status area needs it. A valid
    // `outline` rings it in that colour, so it reads on light and dark panels alike.
    static QImage tinted(const QImage &base, const QColor &color, const QColor &outline = {});

    // `glyph` with each pixel either covered whole or clear. Drawn at the size it is shown at, its
    // strokes are whole pixels on the pixel grid, and no edge of them blends with the panel.
    static QImage onPixelGrid(const QImage &glyph);

    // The badge's glyph ("" for none) and colour (clear for none).
    static QString symbol(SyncBadgeStatus badge);
    static QColor color(SyncBadgeStatus badge);

private:
    static void drawBadge(QPainter &painter, SyncBadgeStatus badge, const QSizeF &size, qreal opacity);
};
