/*
 * Shows a short message box centred in a host widget. show() deletes the host's earlier toasts,
 * creates the new one as a child, fades it in and starts a timer that ends in dismiss(), which
 * fades out and then deletes the widget. Measuring and painting use the same padding constants and
 * the same wrappedText(), so the box fits the lines drawn in it.
 */
#include "MBToast.h"

#include "MBFade.h"
#include "MBWrappedText.h"
#include "MenuBar/DesignSystem/MBColor.h"
#include "MenuBar/DesignSystem/MBFont.h"
#include "MenuBar/DesignSystem/MBLayerLook.h"
#include "MenuBar/DesignSystem/MBSymbols.h"
#include "Timing.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace {

constexpr qreal horizontalPadding = 14;
constexpr qreal verticalPadding = 10;
constexpr qreal iconSize = 16;
constexpr qreal iconGap = 6;
constexpr qreal cornerRadius = 4;
constexpr qreal maxWidth = 320;
// 320 - 2 * 14 - 16 - 6 = 270 points are left for a line of text.
constexpr qreal wrapWidth = maxWidth - 2 * horizontalPadding - iconSize - iconGap;
constexpr int fadeOutMs = 200;

MBWrappedText wrappedText(const QString &text)
{
    return MBWrappedText(text, MBFont::body(), wrapWidth, Qt::AlignHCenter);
}

} // namespace

QString MBToast::symbolName(Kind kind)
{
    return kind == Kind::success ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("xmark.circle.fill");
}

QColor MBToast::tint(Kind kind)
{
    return kind == Kind::success ? MBColor::toastSuccessIcon() : MBColor::toastErrorIcon();
}

QSizeF MBToast::boxSize(const QString &text)
{
    const MBWrappedText lines = wrappedText(text);
    // A text 100 wide gives 100 + 28 + 16 + 6 = 150; one measured at 270 or more gives the full
    // 320.
    return { std::min(maxWidth, std::min(lines.naturalWidth(), wrapWidth) + 2 * horizontalPadding + iconSize + iconGap),
        lines.height() + 2 * verticalPadding };
}

MBToast::MBToast(const QString &text, Kind kind, QWidget *host)
    : QWidget(host)
    , m_text(text)
    , m_kind(kind)
{
    setAccessibleName(text);
    host->installEventFilter(this);
    place();
}

void MBToast::show(const QString &text, Kind kind, QWidget *host, double seconds)
{
    for (MBToast *old : host->findChildren<MBToast *>(Qt::FindDirectChildrenOnly))
        delete old;
    // A later show() may delete this toast before its timer fires; the guarded pointer is then
    // null and the callback does nothing.
    QPointer<MBToast> toast = new MBToast(text, kind, host);
    toast->raise();
    // The static show() hides the inherited one, so the call has to be qualified.
    toast->QWidget::show();
    MBFade::run(toast, 0, 1, MBFade::inMs);
    const auto delay = Timing::scaled(Timing::Ms(qint64(std::llround(seconds * 1000))));
    // With the host as context, the callback is dropped if the host is destroyed first.
    QTimer::singleShot(delay, host, [toast] {
        if (toast)
            toast->dismiss();
    });
}

void MBToast::dismiss()
{
    // Starting from the current opacity avoids a jump when the fade-in has not finished.
    MBFade::run(this, MBFade::opacity(this), 0, fadeOutMs, [this] { deleteLater(); });
}

void MBToast::place()
{
    const QSizeF size = boxSize(m_text);
    const QPointF center = QRectF(parentWidget()->rect()).center();
    setGeometry(QRectF(center - QPointF(size.width() / 2, size.height() / 2), size).toRect());
}

bool MBToast::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        place();
    // The host still has to handle its own resize, so the event is not consumed.
    return false;
}

QRectF MBToast::textRect() const
{
    const qreal left = horizontalPadding + iconSize + iconGap;
    return { left, verticalPadding, width() - left - horizontalPadding, height() - 2 * verticalPadding };
}

QRectF MBToast::iconRect() const
{
    return { horizontalPadding, (height() - iconSize) / 2, iconSize, iconSize };
}

void MBToast::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    MBLayerLook look;
    look.fill = MBColor::toastBackground();
    look.cornerRadius = cornerRadius;
    look.paint(painter, rect());
    MBSymbols::paint(painter, symbolName(m_kind), iconRect(), tint(m_kind));
    // Lines are centred within the wrap width, which is centred on the text's box.
    const QRectF text = textRect();
    // For a text 100 wide the text box spans 36 to 136 with its centre at 86, so drawing starts at
    // 86 - 135 = -49; the line sits 85 into the 270 wrap width and lands at 36.
    wrappedText(m_text).draw(painter, QPointF(text.center().x() - wrapWidth / 2, text.top()), Qt::white);
}

void MBToast::mousePressEvent(QMouseEvent *event)
{
    // The box takes the click: the control beneath it stays untouched.
    event->accept();
}
