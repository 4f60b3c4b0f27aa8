#pragma once

#include <QColor>
#include <QImage>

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

    // The colour behind a status icon, from a grab of the icon's place: the one most of its pixels
    // show, as the glyph covers less than half of it; none for an empty grab.
    static std::optional<QColor> backgroundColor(const QImage &shot);
};
