#pragma once

#include <QList>
#include <QRect>
#include <QSize>

#include <array>
#include <optional>

class QScreen;

// The room the desktop's panels keep for themselves along the edges of the X screen, and what of a
// monitor they leave to other windows. With one monitor Qt's available geometry says as much; with
// several, Qt gives each monitor's whole geometry, panels and all.
class PanelStruts
{
public:
    // A panel's strut as _NET_WM_STRUT_PARTIAL gives it: the thickness kept at the left, right, top
    // and bottom edge of the X screen, then the first and last row (left, right) or column (top,
    // bottom) each of them spans.
    using Strut = std::array<quint32, 12>;

    // The part of `monitor` that no strut reaches, all in the pixels of an X screen of size `root`;
    // the whole monitor when the struts leave nothing of it.
    static QRect freeArea(const QRect &monitor, const QSize &root, const QList<Strut> &struts);
    // The screen's available geometry less what the panels keep, in Qt's coordinates; Qt's
    // available geometry alone without a window manager that lists its windows.
    static QRect availableGeometry(const QScreen &screen);

private:
    struct Reading
    {
        QSize root;
        QList<Strut> struts;
    };
    // The struts of the windows the window manager lists, and the X screen's size.
    static std::optional<Reading> read();
};
