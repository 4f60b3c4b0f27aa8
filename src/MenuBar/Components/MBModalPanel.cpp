#include "MBModalPanel.h"

#include "MBContentRoot.h"
#include "MBFade.h"
#include "MBFocusRing.h"
#include "MBHoverButton.h"
#include "MBKeyboardRoot.h"
#include "MBReadingOrder.h"
#include "MBTextLine.h"
#include "MenuBar/DesignSystem/MBColor.h"
#include "MenuBar/DesignSystem/MBFont.h"
#include "MenuBar/DesignSystem/MBLayerLook.h"
#include "MenuBar/DesignSystem/MBLocalization.h"
#include "MenuBar/DesignSystem/MBSymbols.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QMetaObject>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTextEdit>

#include <algorithm>

namespace {

constexpr qreal cardWidth = 360;
constexpr qreal cardCornerRadius = 10;
constexpr qreal titleHeight = 44;
constexpr qreal titleLeading = 16;
constexpr qreal titleTrailing = 48;
constexpr qreal closeTop = 14;
constexpr qreal closeTrailing = 14;
constexpr qreal closeSize = 16;
constexpr QMarginsF contentInsets(16, 10, 16, 8);
constexpr QMarginsF buttonInsets(16, 8, 16, 16);
constexpr qreal buttonGap = 10;
constexpr qreal buttonHeight = 40;
constexpr qreal buttonCornerRadius = 6;
constexpr int fadeMs = 150;

// The card's two buttons: a blue filled primary and a white bordered secondary, no hover look.
class PanelButton : public MBHoverButton
{
public:
    PanelButton(const QString &title, bool primary, QWidget *parent)
        : MBHoverButton(false, parent)
        , m_primary(primary)
    {
        setText(title);
        setAccessibleName(title);
        setFocusRingRadius(buttonCornerRadius);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        MBLayerLook look;
        look.cornerRadius = buttonCornerRadius;
        look.fill = m_primary ? MBColor::secondaryBlue() : QColor(Qt::white);
        look.borderWidth = m_primary ? 0 : 1;
        look.borderColor = MBColor::panelSecondaryButtonBorder();
        look.paint(painter, rect());
        MBDrawTextLine(painter, rect(), text(), MBFont::panelButton(),
            m_primary ? QColor(Qt::white) : MBColor::panelSecondaryButtonText(), Qt::AlignCenter);
    }

private:
    bool m_primary;
};

class CloseButton : public MBHoverButton
{
public:
    explicit CloseButton(QWidget *parent)
        : MBHoverButton(false, parent)
    {
        setAccessibleName(MBS(QStringLiteral("guide_close_btn"), QStringLiteral("关闭")));
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        MBSymbols::paint(painter, QStringLiteral("xmark"), rect(), MBColor::iconTint());
    }
};

MBLayerLook cardLook()
{
    MBLayerLook look;
    look.fill = MBColor::panelBackground();
    look.cornerRadius = cardCornerRadius;
    look.shadowColor = Qt::black;
    look.shadowOpacity = 0.22;
    look.shadowRadius = 16;
    look.shadowOffset = QPointF(0, -6);
    return look;
}

} // namespace

MBModalPanel::MBModalPanel(const QString &title, QWidget *body, const QString &primaryTitle,
    const QString &secondaryTitle, QWidget *parent)
    : QWidget(parent)
    , m_title(title)
    , m_body(body)
    , m_close(new CloseButton(this))
    , m_primary(new PanelButton(primaryTitle, true, this))
    , m_secondary(new PanelButton(secondaryTitle, false, this))
    , m_idlePrimaryTitle(primaryTitle)
{
    setAccessibleName(title);
    MBKeyboardRoot::makeFocusHome(this);
    body->setParent(this);
    body->installEventFilter(this);
    connect(m_primary, &QAbstractButton::clicked, this, [this] { decide(onPrimary); });
    for (QAbstractButton *button : { m_secondary, m_close })
        connect(button, &QAbstractButton::clicked, this, [this] { decide(onSecondary); });
}

void MBModalPanel::decide(std::function<void()> decision)
{
    if (!m_dismissing && decision)
        decision();
}

qreal MBModalPanel::bodyHeight() const
{
    const qreal width = cardWidth - contentInsets.left() - contentInsets.right();
    const int natural = m_body->hasHeightForWidth() ? m_body->heightForWidth(int(width)) : m_body->sizeHint().height();
    return std::clamp(natural, m_body->minimumHeight(), m_body->maximumHeight());
}

QRectF MBModalPanel::cardRect() const
{
    const qreal height = titleHeight + contentInsets.top() + bodyHeight() + contentInsets.bottom() + buttonInsets.top()
        + buttonHeight + buttonInsets.bottom();
    return { (width() - cardWidth) / 2, (this->height() - height) / 2, cardWidth, height };
}

void MBModalPanel::resizeEvent(QResizeEvent *)
{
    const QRectF card = cardRect();
    m_close->setGeometry(
        QRectF(card.right() - closeTrailing - closeSize, card.top() + closeTop, closeSize, closeSize).toRect());
    const QRectF body(card.left() + contentInsets.left(), card.top() + titleHeight + contentInsets.top(),
        card.width() - contentInsets.left() - contentInsets.right(), bodyHeight());
    m_body->setGeometry(body.toRect());
    const qreal buttonTop = body.bottom() + contentInsets.bottom() + buttonInsets.top();
    const qreal buttonWidth = (card.width() - buttonInsets.left() - buttonInsets.right() - buttonGap) / 2;
    m_primary->setGeometry(
        QRectF(card.left() + buttonInsets.left(), buttonTop, buttonWidth, buttonHeight).toRect());
    m_secondary->setGeometry(
        QRectF(card.left() + buttonInsets.left() + buttonWidth + buttonGap, buttonTop, buttonWidth, buttonHeight)
            .toRect());
}

void MBModalPanel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), MBColor::panelBackdrop());
    const QRectF card = cardRect();
    cardLook().paint(painter, card);
    const QRectF title(card.left() + titleLeading, card.top(), card.width() - titleLeading - titleTrailing, titleHeight);
    MBDrawTextLine(painter, title, m_title, MBFont::panelTitle(), MBColor::panelTitleText(),
        Qt::AlignLeft | Qt::AlignVCenter, false);
}

void MBModalPanel::present(QWidget *host)
{
    for (const MBModalPanel *other : host->window()->findChildren<MBModalPanel *>()) {
        if (other != this && other->isUp()) {
            deleteLater();
            return;
        }
    }
    // Over the whole content, so that nothing behind the panel takes a click.
    QWidget *content = MBContentRoot(host);
    if (parentWidget() != content)
        setParent(content);
    content->installEventFilter(this);
    m_requester = host;
    if (host != content) {
        host->installEventFilter(this);
        connect(host, &QObject::destroyed, this, &QObject::deleteLater);
    }
    setGeometry(content->rect());
    raise();
    show();
    // The focus leaves the control that opened the panel at once: a key pressed during the fade
    // must not reach it.
    if (!holdsFocus())
        m_focusBefore = window()->focusWidget();
    setFocus(Qt::OtherFocusReason);
    MBFade::run(this, 0, 1, fadeMs);
    QMetaObject::invokeMethod(this, &MBModalPanel::focusFirstField, Qt::QueuedConnection);
}

bool MBModalPanel::isUp() const
{
    return isVisible() && !m_dismissing;
}

bool MBModalPanel::holdsFocus() const
{
    const QWidget *focus = window()->focusWidget();
    return focus && (focus == this || isAncestorOf(focus));
}

void MBModalPanel::focusFirstField()
{
    if (QWidget *first = firstEditableField(m_body))
        first->setFocus(Qt::OtherFocusReason);
    // Without a field, the safe choice where the ring shows it: a Space or Return at once must
    // never confirm. Opened by the mouse, no ring would show: the focus stays on the panel, where
    // no key acts but Escape, until Tab brings it to a button.
    else if (MBFocusRing::isKeyboardInUse(window()))
        m_secondary->setFocus(Qt::OtherFocusReason);
}

bool MBModalPanel::covers(const QWidget *widget)
{
    const QList<MBModalPanel *> panels = widget->window()->findChildren<MBModalPanel *>();
    return std::any_of(panels.cbegin(), panels.cend(),
        [widget](const MBModalPanel *panel) { return panel->isUp() && panel->liesOver(widget); });
}

bool MBModalPanel::liesOver(const QWidget *widget) const
{
    if (widget == this || isAncestorOf(widget) || widget->isAncestorOf(this))
        return false;
    // The view holding `widget` beside the panel: one raised over it (a toast) is not covered.
    const QWidget *content = parentWidget();
    const QWidget *beside = widget;
    while (beside->parentWidget() && beside->parentWidget() != content)
        beside = beside->parentWidget();
    const QObjectList &stack = content->children();
    return beside->parentWidget() != content || stack.indexOf(beside) < stack.indexOf(this);
}

QWidget *MBModalPanel::firstEditableField(QWidget *root)
{
    if (auto *text = qobject_cast<QTextEdit *>(root); text && !text->isReadOnly())
        return text;
    if (auto *plain = qobject_cast<QPlainTextEdit *>(root); plain && !plain->isReadOnly())
        return plain;
    if (auto *line = qobject_cast<QLineEdit *>(root); line && !line->isReadOnly())
        return line;
    for (QWidget *child : root->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
        if (QWidget *field = firstEditableField(child))
            return field;
    }
    return nullptr;
}

void MBModalPanel::dismiss()
{
    // Panels are made for one showing: once faded out, the panel goes with everything it holds.
    if (m_dismissing)
        return;
    m_dismissing = true;
    MBFade::run(this, MBFade::opacity(this), 0, fadeMs, [this] {
        if (parentWidget())
            parentWidget()->removeEventFilter(this);
        if (m_requester)
            m_requester->removeEventFilter(this);
        // A press that put the focus on the panel itself leaves it to go on to the content: the
        // control it was on before would show no ring.
        const bool onControl = holdsFocus() && window()->focusWidget() != this;
        if (onControl && m_focusBefore && m_focusBefore->isVisible() && m_focusBefore->isEnabled())
            m_focusBefore->setFocus(Qt::OtherFocusReason);
        hide();
        setParent(nullptr);
        deleteLater();
    });
}

void MBModalPanel::setBusy(bool busy, const QString &busyTitle)
{
    for (QAbstractButton *button : { m_primary, m_secondary, m_close })
        button->setEnabled(!busy);
    if (!busy)
        m_primary->setText(m_idlePrimaryTitle);
    else if (!busyTitle.isNull())
        m_primary->setText(busyTitle);
}

void MBModalPanel::mousePressEvent(QMouseEvent *event)
{
    event->accept();
    if (!cardRect().contains(event->position()))
        decide(onSecondary);
}

void MBModalPanel::keyPressEvent(QKeyEvent *event)
{
    // Return means nothing here. Escape cancels the panel; once it is on its way out, Escape goes on
    // to the popover, which closes. No other key goes on.
    const bool passesOn = event->key() == Qt::Key_Escape && m_dismissing;
    event->setAccepted(!passesOn);
    if (event->key() == Qt::Key_Escape && !passesOn)
        decide(onSecondary);
}

bool MBModalPanel::focusNextPrevChild(bool next)
{
    // On the way out the focus may leave as it would anywhere else.
    if (m_dismissing)
        return QWidget::focusNextPrevChild(next);
    // Tab and Backtab go round the panel's own controls, in reading order.
    QWidget *current = holdsFocus() ? window()->focusWidget() : this;
    if (QWidget *target = MBReadingOrder::neighbour(this, current, next); target && target != current)
        target->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    else if (!target)
        setFocus(Qt::OtherFocusReason);
    return true;
}

bool MBModalPanel::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        setGeometry(parentWidget()->rect());
    else if (watched == m_requester && event->type() == QEvent::Hide)
        decide(onSecondary);
    else if (watched == m_body && event->type() == QEvent::LayoutRequest)
        resizeEvent(nullptr);
    return false;
}
