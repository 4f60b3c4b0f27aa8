#pragma once

#include <QColor>
#include <QImage>
#include <QRect>

#include <optional>

// How the status icon's glyph is drawn so it stands out from the panel it sits on (at least 3:1),
// from what the desktop says about that panel, in order: the settings portal's colour scheme,
// the tray's own icon colour, the panel's colour read behind the icon. Knowing none of them, the
// glyph is light with a dark outline, which reads on any panel.
class TrayGlyph
{
public:
    TrayGlyph() = delete;

    struct Panel
    {
        // Dark (true) or light (false) as the portal prefers.
        std::optional<bool> prefersDark;
        // The colour the tray asks its icons to be drawn in.
        std::optional<QColor> trayForeground;
        // The panel's colour around the icon.
        std::optional<QColor> background;
    };

    struct Style
    {
        QColor color;
        // Invalid for none.
        QColor outline;
    };

    static Style style(const Panel &panel);

    // The contrast ratio of two opaque colours, 1 to 21.
    static qreal contrast(const QColor &a, const QColor &b);

    // The most frequent colour of the pixels of `shot` that lie outside `inner` (both in the
    // image's pixels): the panel around an icon; none for an empty ring.
    static std::optional<QColor> surroundingColor(const QImage &shot, const QRect &inner);
};
