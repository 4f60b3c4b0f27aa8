#pragma once

#include <QImage>
#include <QObject>
#include <QRect>
#include <QString>

#include <memory>

// The application's item in the desktop's status area: an icon with a tool tip that reports
// clicks. The tray's own when the desktop has a tray, else a virtual anchor at the top right of
// the screen, so preview and export runs work headless.
class StatusItem : public QObject
{
    Q_OBJECT

public:
    static std::unique_ptr<StatusItem> create();

    // A template image is tinted to the colour of the status area's text.
    void setImage(const QImage &image, bool isTemplate);
    void setToolTip(const QString &toolTip);
    const QImage &image() const { return m_image; }
    bool isTemplate() const { return m_isTemplate; }
    const QString &toolTip() const { return m_toolTip; }

    // Where the item is on the screen, in global coordinates; empty when the desktop does not
    // say.
    virtual QRect anchorGeometry() const = 0;

Q_SIGNALS:
    void clicked();

protected:
    virtual void showImage() = 0;
    virtual void showToolTip() = 0;

private:
    QImage m_image;
    bool m_isTemplate = false;
    QString m_toolTip;
};
