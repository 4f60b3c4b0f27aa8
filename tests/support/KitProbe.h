#pragma once

#include "MenuBar/Components/MBFocusRing.h"
#include "MenuBar/Components/MBKeyboardRoot.h"

#include <QApplication>
#include <QEnterEvent>
#include <QImage>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

// Looks at kit controls the way a user sees them: rendered at scale 2, with the pointer moved in
// and out by events sent straight to the control.
namespace KitProbe {

// The widget as it paints itself, at two pixels per point.
inline QImage grab2x(QWidget *widget)
{
    QImage image(widget->size() * 2, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    image.setDevicePixelRatio(2);
    widget->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

// The colour of the pixel at a point given in points, opaque parts as they are.
inline QColor colorAt(const QImage &image, QPointF point)
{
    return image.pixelColor(int(point.x() * 2), int(point.y() * 2));
}

inline QColor colorAt(QWidget *widget, QPointF point)
{
    return colorAt(grab2x(widget), point);
}

inline void enter(QWidget *widget)
{
    const QPointF center = QRectF(widget->rect()).center();
    QEnterEvent event(center, widget->mapToGlobal(center), widget->mapToGlobal(center));
    QApplication::sendEvent(widget, &event);
}

inline void leave(QWidget *widget)
{
    QEvent event(QEvent::Leave);
    QApplication::sendEvent(widget, &event);
}

// A double click as the user makes it: press, release, then the second press (a double-click event)
// and its release.
inline void doubleClick(QWidget *widget, QPoint pos = QPoint())
{
    QTest::mousePress(widget, Qt::LeftButton, {}, pos);
    QTest::mouseRelease(widget, Qt::LeftButton, {}, pos);
    QTest::mouseDClick(widget, Qt::LeftButton, {}, pos);
    QTest::mouseRelease(widget, Qt::LeftButton, {}, pos);
}

// True when two colours differ by at most `tolerance` in each channel.
inline bool near(const QColor &a, const QColor &b, int tolerance = 2)
{
    return qAbs(a.red() - b.red()) <= tolerance && qAbs(a.green() - b.green()) <= tolerance
        && qAbs(a.blue() - b.blue()) <= tolerance && qAbs(a.alpha() - b.alpha()) <= tolerance;
}

// Whether the kit's focus ring shows anywhere in `window`.
inline bool ringShown(const QWidget &window)
{
    const auto *ring = window.findChild<MBFocusRing *>(QString(), Qt::FindDirectChildrenOnly);
    return ring && ring->isVisible();
}

// A window whose content is the kit's keyboard root, as the popover's is; views go into `layout`,
// inside a margin.
struct KeyboardWindow
{
    QWidget window;
    MBKeyboardRoot *content = new MBKeyboardRoot(&window);
    QVBoxLayout *layout = new QVBoxLayout(content);

    KeyboardWindow()
    {
        auto *outer = new QVBoxLayout(&window);
        outer->setContentsMargins(0, 0, 0, 0);
        outer->addWidget(content);
        layout->setContentsMargins(20, 20, 20, 20);
    }

    // Shows the window at `size`, active, with the focus on its content as the popover opens;
    // false when it never became active.
    bool open(const QSize &size)
    {
        window.resize(size);
        window.show();
        if (!QTest::qWaitForWindowActive(&window))
            return false;
        content->setFocus(Qt::OtherFocusReason);
        return true;
    }
};

} // namespace KitProbe

// Compares two colours channel by channel within a small tolerance, naming both on failure.
#define KIT_COMPARE_COLOR(actual, expected)                                                                            \
    QVERIFY2(KitProbe::near((actual), (expected)),                                                                     \
        qPrintable(QStringLiteral("%1 != %2").arg((actual).name(QColor::HexArgb), (expected).name(QColor::HexArgb))))
