#pragma once

#include <QColor>
#include <QImage>
#include <QObject>
#include <QRect>
#include <QString>

#include <memory>

// The application's item in the desktop's status area: an icon with a tool tip that reports
// clicks. The tray's own when the desktop has a tray or may get one (a display to show it on),
// else a virtual anchor at the top right of the screen, so preview and export runs work headless.
class StatusItem : public QObject
{
    Q_OBJECT

public:
    static std::unique_ptr<StatusItem> create();

    // The image is shown as given; a template image is one drawn in glyphColor().
    void setImage(const QImage &image, bool isTemplate);
    void setToolTip(const QString &toolTip);
    const QImage &image() const { return m_image; }
    bool isTemplate() const { return m_isTemplate; }
    const QString &toolTip() const { return m_toolTip; }

    // Where the item is on the screen, in global coordinates; empty when the desktop does not
    // say.
    virtual QRect anchorGeometry() const = 0;
    // The colour a glyph needs to stand out on the status area: the palette's window text here.
    virtual QColor glyphColor() const;

Q_SIGNALS:
    void clicked();
    // The desktop's colour scheme changed: images drawn in glyphColor() need drawing again.
    void glyphColorChanged();

protected:
    virtual void showImage() = 0;
    virtual void showToolTip() = 0;
    // A square of a tray icon's size at the top right of the primary screen's available area;
    // empty without a screen.
    static QRect virtualAnchor();

private:
    QImage m_image;
    bool m_isTemplate = false;
    QString m_toolTip;
};
