#include "MenuBarPopoverController.h"

#include "Logger.h"
#include "MenuBar/Components/MBAccessibility.h"
#include "MenuBar/DesignSystem/MBMetrics.h"
#include "MenuBarRootViewController.h"
#include "Timing.h"
#include "platform/PanelStruts.h"

#include <QAccessibleWidget>
#include <QBackingStore>
#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace {

// The popover stays this far inside the room beside its anchor.
constexpr qreal kScreenMargin = 24;

const QString kWindowName = QStringLiteral("MenuBarPopover");

// The popover's window is a window to assistive technology, which names it by its title.
QAccessibleInterface *windowInterface(const QString &className, QObject *object)
{
    if (className != QLatin1String("QWidget") || object->objectName() != kWindowName)
        return nullptr;
    return new QAccessibleWidget(static_cast<QWidget *>(object), QAccessible::Window);
}

int roomAbove(const QRect &anchor, const QRect &area)
{
    return anchor.top() - area.top();
}

int roomBelow(const QRect &anchor, const QRect &area)
{
    return area.bottom() - anchor.bottom();
}

// The side with more room, whatever the popover's size: the popover stays on it as it grows.
bool opensAbove(const QRect &anchor, const QRect &area)
{
    return roomAbove(anchor, area) > roomBelow(anchor, area);
}

// Beside an upright panel: left of the anchor when there is more room there, as for a panel at the
// right.
bool opensLeft(const QRect &anchor, const QRect &area)
{
    return anchor.left() - area.left() > area.right() - anchor.right();
}

// A height as the log writes it: shortest digits, always with a fraction ("356.0").
QString decimal(qreal value)
{
    QString text = QString::number(value, 'g', QLocale::FloatingPointShortest);
    if (!text.contains(u'.') && !text.contains(u'e'))
        text += QStringLiteral(".0");
    return text;
}

} // namespace

MenuBarPopoverController::MenuBarPopoverController(MenuBarRootViewController &contentController, QObject *parent)
    : QObject(parent)
    , m_contentController(contentController)
    , m_window(new QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint))
{
    MBAccessibility::installFactory(windowInterface);
    m_window->setObjectName(kWindowName);
    m_window->resize(int(MBMetrics::popoverWidth), int(MBMetrics::popoverMinHeight));
    m_window->installEventFilter(this);
    m_reassert.setSingleShot(true);
    connect(&m_reassert, &QTimer::timeout, this, &MenuBarPopoverController::reassertHeight);
}

MenuBarPopoverController::~MenuBarPopoverController()
{
    delete m_window;
}

bool MenuBarPopoverController::isShown() const
{
    return m_window && m_window->isVisible();
}

void MenuBarPopoverController::show(const QRect &anchor, Qt::Orientation panel)
{
    attachContent();
    const QRect target = anchor.isEmpty() ? QRect(QCursor::pos(), QSize(1, 1)) : anchor;
    QScreen *screen = QGuiApplication::screenAt(target.center());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    const QRect area = screen ? PanelStruts::availableGeometry(*screen) : QRect();
    // The height is bounded by the room the screen leaves beside the anchor.
    m_anchoring = Anchoring { target, area, panel };
    if (m_preferredHeight)
        updateContentHeight(*m_preferredHeight);
    m_window->move(placement(target, m_window->size(), area, panel).topLeft());
    // Each opening puts the focus on the content itself, on which no key acts; a control gets it
    // by Tab.
    m_contentController.view()->setFocus(Qt::OtherFocusReason);
    fitBufferToScale();
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

void MenuBarPopoverController::fitBufferToScale()
{
    const qreal ratio = m_window->devicePixelRatioF();
    QBackingStore *buffer = m_window->backingStore();
    // Qt sizes the window's buffer again only when the window's own size changes: after the screen's
    // scale went up, it would draw the content at the new scale into the old pixels, a part of it.
    if (buffer && m_drawnPixelRatio && *m_drawnPixelRatio != ratio) {
        buffer->resize(m_window->size());
        m_window->update();
    }
    m_drawnPixelRatio = ratio;
}

QRect MenuBarPopoverController::placement(
    const QRect &anchor, const QSize &size, const QRect &area, Qt::Orientation panel)
{
    const bool upright = panel == Qt::Vertical;
    QRect frame(upright ? QPoint(anchor.right() + 1, anchor.center().y() - size.height() / 2)
                        : QPoint(anchor.center().x() - size.width() / 2, anchor.bottom() + 1),
        size);
    if (area.isEmpty())
        return frame;
    // On the side with more room: above the anchor on a panel at the bottom, left of it beside a
    // panel at the right.
    if (upright && opensLeft(anchor, area))
        frame.moveRight(anchor.left() - 1);
    else if (!upright && opensAbove(anchor, area))
        frame.moveBottom(anchor.top() - 1);
    const auto keepInside = [](int start, int length, int areaStart, int areaLength) {
        return std::clamp(start, areaStart, std::max(areaStart, areaStart + areaLength - length));
    };
    frame.moveTo(keepInside(frame.left(), size.width(), area.left(), area.width()),
        keepInside(frame.top(), size.height(), area.top(), area.height()));
    return frame;
}

void MenuBarPopoverController::loadContent()
{
    attachContent();
    updateContentHeight(m_contentController.preferredPopoverHeight());
}

void MenuBarPopoverController::attachContent()
{
    QWidget *content = m_contentController.view();
    if (content->parentWidget() != m_window) {
        content->setParent(m_window);
        content->setGeometry(m_window->rect());
        content->show();
    }
}

void MenuBarPopoverController::close()
{
    if (m_window)
        m_window->hide();
}

void MenuBarPopoverController::toggle(const QRect &anchor, Qt::Orientation panel)
{
    if (isShown())
        close();
    else
        show(anchor, panel);
}

qreal MenuBarPopoverController::clampedHeight(qreal height, std::optional<qreal> room)
{
    // A tall screen lets the popover grow past its usual limit, a small one holds it below.
    const qreal cap = room ? *room - kScreenMargin : MBMetrics::popoverMaxHeight;
    return std::min(std::max(height, MBMetrics::popoverMinHeight), cap);
}

int MenuBarPopoverController::room(const QRect &anchor, const QRect &area, Qt::Orientation panel)
{
    if (panel == Qt::Vertical)
        return area.height();
    return std::max(0, opensAbove(anchor, area) ? roomAbove(anchor, area) : roomBelow(anchor, area));
}

void MenuBarPopoverController::updateContentHeight(qreal height)
{
    m_preferredHeight = height;
    std::optional<qreal> available;
    if (m_anchoring && !m_anchoring->area.isEmpty())
        available = room(m_anchoring->anchor, m_anchoring->area, m_anchoring->panel);
    else if (const QScreen *screen = QGuiApplication::primaryScreen())
        available = PanelStruts::availableGeometry(*screen).height();
    const qreal clamped = clampedHeight(height, available);
    if (m_requestedHeight != clamped) {
        m_requestedHeight = clamped;
        setContentSize(clamped);
        VLOG(QStringLiteral("[H] 改高度 → ") + decimal(clamped));
    }
    m_reassert.start(Timing::scaled(Timing::kPopoverHeightCheckDelay));
}

void MenuBarPopoverController::setContentSize(qreal height)
{
    const QSize size(int(MBMetrics::popoverWidth), int(std::lround(height)));
    // Grown in place, the window would spread over the anchor's panel or past the screen.
    if (m_anchoring)
        m_window->setGeometry(placement(m_anchoring->anchor, size, m_anchoring->area, m_anchoring->panel));
    else
        m_window->resize(size);
    if (m_contentController.isViewLoaded() && m_contentController.view()->parentWidget() == m_window)
        m_contentController.view()->setGeometry(m_window->rect());
}

void MenuBarPopoverController::reassertHeight()
{
    if (!m_requestedHeight || !m_contentController.isViewLoaded())
        return;
    const qreal actual = m_contentController.view()->height();
    const qreal want = *m_requestedHeight;
    if (std::abs(actual - want) > 1) {
        VLOG(QStringLiteral("[H] 动画后未到位（actual=%1 want=%2），再请求一次").arg(decimal(actual), decimal(want)));
        setContentSize(want);
    }
}

bool MenuBarPopoverController::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_window) {
        switch (event->type()) {
        case QEvent::Show:
            if (onDidShow)
                onDidShow();
            break;
        case QEvent::Hide:
            if (onDidClose)
                onDidClose();
            break;
        case QEvent::WindowDeactivate:
            // Like a transient popover: a click elsewhere closes it.
            close();
            break;
        case QEvent::KeyPress:
            // Reached only when nothing inside took the key.
            if (static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape)
                close();
            break;
        default:
            break;
        }
    }
    return QObject::eventFilter(watched, event);
}
