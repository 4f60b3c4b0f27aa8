#pragma once

#include <QColor>
#include <QImage>
#include <QObject>
#include <QRect>
#include <QString>

#include "TrayGlyph.h"

#include <memory>
#include <optional>

// The application's item in the desktop's status area: an icon with a tool tip that reports
// clicks. The tray's own when the desktop has a tray or may get one (a display to show it on),
// else a virtual anchor at the top right of the screen, so preview and export runs work headless.
class StatusItem : public QObject
{
    Q_OBJECT

public:
    static std::unique_ptr<StatusItem> create();

    // The image is shown as given; a template image is one drawn in glyphStyle(). `sized` holds the
    // same image drawn for smaller sizes, each shown where the status area shows the icon at its
    // size.
    void setImage(const QImage &image, bool isTemplate, const QList<QImage> &sized = {});
    void setToolTip(const QString &toolTip);
    const QImage &image() const { return m_image; }
    const QList<QImage> &sizedImages() const { return m_sizedImages; }
    bool isTemplate() const { return m_isTemplate; }
    const QString &toolTip() const { return m_toolTip; }

    // Where the item is on the screen, in global coordinates; empty when the desktop does not
    // say.
    virtual QRect anchorGeometry() const = 0;
    // Vertical for an item on an upright panel, along the left or right edge of the screen.
    virtual Qt::Orientation panelOrientation() const { return Qt::Horizontal; }
    // How a glyph is drawn to stand out on the status area; knowing nothing of it here, outlined.
    virtual TrayGlyph::Style glyphStyle() const;
    // The popover has opened: the panel may look different since it was last read.
    virtual void popoverShown() { }

    // What a click on the item does: notes where the pointer is, and reports the click.
    void activate();

Q_SIGNALS:
    void clicked();
    // What is known of the panel changed: images drawn in glyphStyle() need drawing again.
    void glyphColorChanged();

protected:
    virtual void showImage() = 0;
    virtual void showToolTip() = 0;
    // A square of a tray icon's size at the top right of the primary screen's available area;
    // empty without a screen.
    static QRect virtualAnchor();
    // A square of a tray icon's size centred on the pointer at the last click; empty before one.
    QRect pointerAnchor() const;

private:
    QImage m_image;
    QList<QImage> m_sizedImages;
    bool m_isTemplate = false;
    QString m_toolTip;
    std::optional<QPoint> m_pointerAtClick;
};
