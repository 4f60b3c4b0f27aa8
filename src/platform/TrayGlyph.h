#pragma once

#include <QColor>
#include <QImage>

#include <optional>

// How the status icon's glyph is drawn so it stands out from the panel it sits on (at least 3:1).
// What the tray shows decides: its own icon colour, else the panel's colour read behind the icon.
// Not knowing the panel, the glyph is two-tone, one tone inside and the other as its outline, which
// reads on any panel. The settings portal's colour scheme is the windows' preference, not the
// panel's colour: it only picks which tone is inside.
class TrayGlyph
{
public:
    TrayGlyph() = delete;

    struct Panel
    {
        // Dark (true) or light (false) as the portal prefers: a light glyph inside for dark.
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

    // The colour behind a status icon, from a grab of the icon's place and the glyph as the tray
    // draws it there (of the grab's size): the one more than half of the pixels the glyph leaves
    // clear show; none where the glyph leaves none clear, and for a panel of no one colour there.
    static std::optional<QColor> backgroundColor(const QImage &shot, const QImage &glyph);
};
