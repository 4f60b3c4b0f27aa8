/*
 * Shows one notice at a time by sliding a tall stack of rows behind a clip the size of the bar.
 * While the bar is active and holds two or more notices, it runs in a cycle: scheduleNext arms the
 * timer, timerFired advances m_currentIndex and starts the slide, and the end of the slide arms
 * the timer again. m_isSliding tells layoutRows whether the animation or the index decides the
 * stack's position.
 */
#include "MBNoticeBarView.h"

#include "MBNoticePillView.h"
#include "MenuBar/DesignSystem/MBColor.h"
#include "MenuBar/DesignSystem/MBMetrics.h"
#include "Timing.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace {

// The bar's own addition to a scrolling notice's stay.
constexpr double marqueeGrace = 0.5;

QEasingCurve easeInEaseOut()
{
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(0.42, 0), QPointF(0.58, 1), QPointF(1, 1));
    return curve;
}

const int rowHeight = int(MBMetrics::noticeBarHeight);

} // namespace

MBNoticeBarView::MBNoticeBarView(QWidget *parent)
    : QWidget(parent)
    , m_clip(new QWidget(this))
    , m_stack(new QWidget(m_clip))
{
    // Each stay is computed for the row on show, so the timer fires once and is armed anew.
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &MBNoticeBarView::timerFired);
    m_slide.setEasingCurve(easeInEaseOut());
    connect(&m_slide, &QVariantAnimation::valueChanged, this,
        [this](const QVariant &value) { m_stack->move(0, int(std::lround(value.toReal()))); });
    // Emitted only when a slide reaches its end, not when stop() cuts it short; code that stops a
    // slide has to settle m_isSliding itself.
    connect(&m_slide, &QVariantAnimation::finished, this, [this] {
        m_isSliding = false;
        scheduleNext();
    });
}

qreal MBNoticeBarView::barHeight() const
{
    return m_items.isEmpty() ? 0 : MBMetrics::noticeBarHeight;
}

double MBNoticeBarView::marqueeDuration(const MBNoticeItem &item)
{
    return MBNoticePillView::marqueeDuration(item.text);
}

int MBNoticeBarView::stackY() const
{
    return m_stack->y();
}

void MBNoticeBarView::setItems(const QList<MBNoticeItem> &items)
{
    // An unchanged list keeps the current row and its running wait instead of jumping back to the
    // first.
    if (items == m_items)
        return;
    m_items = items;
    rebuildPills();
    m_currentIndex = 0;
    updateTabStops();
    // A slide towards a row of the old notices would leave the stack there.
    m_slide.stop();
    // Has to be cleared before layoutRows, which would otherwise leave the stack at its old
    // offset.
    m_isSliding = false;
    layoutRows();
    if (m_isActive)
        scheduleNext();
    else
        m_timer.stop();
}

void MBNoticeBarView::rebuildPills()
{
    for (MBNoticePillView *pill : std::as_const(m_pills)) {
        // Hidden first, so a pill under the pointer hands its cursor back before it goes.
        pill->hide();
        pill->deleteLater();
    }
    m_pills.clear();
    for (const MBNoticeItem &item : std::as_const(m_items)) {
        auto *pill = new MBNoticePillView(item, m_stack);
        QPointer<MBNoticeBarView> bar(this);
        pill->onClick = [bar](const QUrl &url) {
            if (bar && bar->onOpenURL)
                bar->onOpenURL(url);
        };
        // New pills scroll as the bar does now, rather than waiting for the next opening.
        pill->setMarqueeActive(m_isActive);
        pill->show();
        m_pills.append(pill);
    }
}

void MBNoticeBarView::setAnimationActive(bool active)
{
    if (active == m_isActive)
        return;
    m_isActive = active;
    for (MBNoticePillView *pill : std::as_const(m_pills))
        pill->setMarqueeActive(active);
    // Deactivating stops the wait but not a running slide, which still comes to rest on its row;
    // scheduleNext then finds the bar inactive and arms nothing.
    if (active)
        scheduleNext();
    else
        m_timer.stop();
}

void MBNoticeBarView::scheduleNext()
{
    m_timer.stop();
    if (!m_isActive || m_items.size() < 2)
        return;
    // The longer time wins: with an interval of 4 s, a marquee of 6 s stays 6.5 s and one of 2 s
    // stays 4 s.
    const double stay = std::max(MBMetrics::noticeInterval, marqueeDuration(m_items.at(m_currentIndex)) + marqueeGrace);
    m_timer.start(Timing::scaledMs(stay));
}

void MBNoticeBarView::timerFired()
{
    if (m_items.size() < 2)
        return;
    const bool focused
        = std::any_of(m_pills.cbegin(), m_pills.cend(), [](const QWidget *pill) { return pill->hasFocus(); });
    // A notice holding the keyboard focus is not moved away; the bar waits another full stay and
    // checks again.
    if (focused) {
        scheduleNext();
        return;
    }
    // With three notices, index 2 is followed by 0, and the stack slides back over the rows
    // between.
    m_currentIndex = (m_currentIndex + 1) % int(m_items.size());
    updateTabStops();
    slide(m_currentIndex);
}

void MBNoticeBarView::updateTabStops()
{
    // Only the row on show can be reached by Tab; the others are clipped out of sight.
    for (int i = 0; i < m_pills.size(); ++i)
        m_pills[i]->setFocusPolicy(i == m_currentIndex ? Qt::TabFocus : Qt::NoFocus);
}

void MBNoticeBarView::slide(int index)
{
    m_isSliding = true;
    m_slide.stop();
    m_slide.setDuration(std::max(1, Timing::scaledMs(MBMetrics::noticeSlideDuration)));
    // Starts from where the stack stands, so a slide cut short goes on without a jump.
    m_slide.setStartValue(qreal(m_stack->y()));
    m_slide.setEndValue(qreal(-index * rowHeight));
    m_slide.start();
}

void MBNoticeBarView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    layoutRows();
}

void MBNoticeBarView::layoutRows()
{
    m_clip->setGeometry(rect());
    const int inset = int(MBMetrics::noticePillInsetH);
    const int pillHeight = int(MBMetrics::noticePillHeight);
    const int pillWidth = std::max(0, width() - 2 * inset);
    // Centres each pill in its row: with rows of 36 and pills of 28, row 1 starts at 36 + 4 = 40.
    for (int i = 0; i < m_pills.size(); ++i)
        m_pills[i]->setFrame(QRect(inset, i * rowHeight + (rowHeight - pillHeight) / 2, pillWidth, pillHeight));
    // During a slide the animation owns the stack's position, and placing it here would break the
    // movement.
    if (!m_isSliding)
        m_stack->setGeometry(0, -m_currentIndex * rowHeight, width(), int(m_items.size()) * rowHeight);
}

void MBNoticeBarView::paintEvent(QPaintEvent *)
{
    QPainter(this).fillRect(rect(), MBColor::background());
}
