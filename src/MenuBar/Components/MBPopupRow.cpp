/*
 * Builds a choice row around a combo box stripped of its own looks. FramelessPopup draws just the
 * current image and title and filters the wheel and the keys; MBPopupRow paints the symbol, the
 * box and the chevron, and places the list inside the box between them. The choice is held by the
 * combo box alone. onSelect hangs on its activated signal, which Qt emits for the user's picks and
 * not for changes made by code, so the setters stay silent.
 */
#include "MBPopupRow.h"

#include "MBKeyboardControl.h"
#include "MBTextLine.h"
#include "MenuBar/DesignSystem/MBColor.h"
#include "MenuBar/DesignSystem/MBFont.h"
#include "MenuBar/DesignSystem/MBLayerLook.h"
#include "MenuBar/DesignSystem/MBMetrics.h"
#include "MenuBar/DesignSystem/MBSymbols.h"

#include <QComboBox>
#include <QKeyEvent>
#include <QStandardItemModel>
#include <QWheelEvent>

#include <algorithm>

namespace {

constexpr qreal iconWidth = 23;
constexpr qreal iconHeight = 14;
constexpr qreal popupLeading = 8;
constexpr qreal popupToChevron = 4;
constexpr qreal chevronTrailing = 10;
constexpr QSizeF chevronSize(10, 6);
constexpr QSize itemImageSize(16, 12);
constexpr qreal imageGap = 4;

// The pop-up list without a frame or arrow of its own: it shows the chosen item's image and title.
class FramelessPopup : public QComboBox
{
public:
    explicit FramelessPopup(QWidget *parent)
        : QComboBox(parent)
    {
        setFont(MBFont::body());
        setIconSize(itemImageSize);
    }

protected:
    // The wheel scrolls whatever lies beneath; it never changes the choice.
    void wheelEvent(QWheelEvent *event) override { event->ignore(); }

    // With the list closed, a key may only open it: the arrows, Home, End and typed letters would
    // pick an item that nobody chose from the list.
    void keyPressEvent(QKeyEvent *event) override
    {
        if (opensList(*event))
            QComboBox::keyPressEvent(event);
        else
            event->ignore();
    }

    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        // Without an image, or with nothing selected, the title gets the full width. With one it
        // starts at 20: the image's 16 plus the gap of 4.
        QRectF text = rect();
        const QIcon icon = itemIcon(currentIndex());
        if (!icon.isNull()) {
            const QRectF image(0, (height() - itemImageSize.height()) / 2.0, itemImageSize.width(),
                itemImageSize.height());
            icon.paint(&painter, image.toRect());
            text.setLeft(image.right() + imageGap);
        }
        MBDrawTextLine(painter, text, currentText(), MBFont::body(), MBColor::primaryText(),
            Qt::AlignLeft | Qt::AlignVCenter);
    }

private:
    static bool opensList(const QKeyEvent &event)
    {
        // Names the keys that may reach QComboBox. Down needs Alt, since plain Down would step to
        // the next item with the list still closed; F4 counts only without modifiers.
        switch (event.key()) {
        case Qt::Key_Space:
        case Qt::Key_Select:
            return true;
        case Qt::Key_F4:
            return event.modifiers() == Qt::NoModifier;
        case Qt::Key_Down:
            return event.modifiers() & Qt::AltModifier;
        default:
            return false;
        }
    }
};

} // namespace

MBPopupRow::MBPopupRow(const QString &symbolName, const QStringList &titles, QWidget *parent)
    : QWidget(parent)
    , m_symbolName(symbolName)
    , m_popup(new FramelessPopup(this))
{
    setFixedHeight(int(MBMetrics::fieldHeight));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // Focus given to the row passes on to the list, which is the part that handles keys.
    setFocusProxy(m_popup);
    // The ring goes round the white box, which holds the list.
    MBKeyboardControl::attach(m_popup, [this] {
        // boxRect() is in the row's coordinates but the outline belongs to the list, so the list's
        // position comes off. The list starts at x 31 and the box at 23, which puts the ring's
        // left edge at -8.
        return MBFocusRing::Outline { boxRect().translated(-m_popup->pos()), MBMetrics::fieldRadius };
    });
    addTitles(titles);
    // Qt sends activated even when the user picks the item already chosen, so a handler may get
    // the same index twice running.
    connect(m_popup, &QComboBox::activated, this, [this](int index) {
        if (onSelect)
            onSelect(index);
    });
}

// The items are choices: nobody renames them, not even assistive technology through the list.
void MBPopupRow::addTitles(const QStringList &titles)
{
    m_popup->addItems(titles);
    // The cast holds because a QComboBox comes with a QStandardItemModel of its own; giving the
    // list another kind of model would break it.
    auto *items = static_cast<QStandardItemModel *>(m_popup->model());
    for (int row = 0; row < items->rowCount(); ++row)
        items->item(row)->setEditable(false);
}

int MBPopupRow::selectedIndex() const
{
    return m_popup->currentIndex();
}

void MBPopupRow::setSelectedIndex(int index)
{
    m_popup->setCurrentIndex(index);
}

QString MBPopupRow::selectedTitle() const
{
    return m_popup->currentText();
}

void MBPopupRow::setTitles(const QStringList &titles, int selectedIndex)
{
    // Clearing drops the item images along with the titles, so setItemImages() has to be called
    // again after this.
    m_popup->clear();
    addTitles(titles);
    // An index out of range moves to the nearest item: with three titles, 5 becomes 2 and -1
    // becomes 0. The inner max keeps the upper bound from falling to -1 for an empty list, which
    // std::clamp does not allow below a lower bound of 0; the list then simply has no selection.
    m_popup->setCurrentIndex(std::clamp(selectedIndex, 0, std::max(int(titles.size()) - 1, 0)));
}

void MBPopupRow::setItemImages(const QList<QIcon> &images)
{
    // Goes by the items, not the images: a shorter list of images clears the old ones from the
    // remaining items, and surplus images are ignored.
    for (int i = 0; i < m_popup->count(); ++i)
        m_popup->setItemIcon(i, i < images.size() ? images.at(i) : QIcon());
    m_popup->update();
}

QSize MBPopupRow::sizeHint() const
{
    const qreal chevronArea = popupToChevron + chevronSize.width() + chevronTrailing;
    qreal widest = 0;
    for (int i = 0; i < m_popup->count(); ++i)
        widest = std::max(widest, MBFont::textWidth(m_popup->itemText(i), MBFont::body()));
    // A widest title of 60 asks for 23 + 8 + 60 + 24 = 115, the 24 being the gap, the chevron and
    // its margin.
    return { int(iconWidth + popupLeading + widest + chevronArea), int(MBMetrics::fieldHeight) };
}

QRectF MBPopupRow::boxRect() const
{
    // The box begins where the symbol's column ends and takes the rest of the row.
    return { iconWidth, 0, width() - iconWidth, qreal(height()) };
}

void MBPopupRow::resizeEvent(QResizeEvent *)
{
    const qreal left = iconWidth + popupLeading;
    // Must agree with the chevron's place in paintEvent(). In a row 200 wide the list runs from 31
    // to 176 and the chevron from 180 to 190, which keeps the gap of 4.
    const qreal right = width() - chevronTrailing - chevronSize.width() - popupToChevron;
    const qreal popupHeight = MBFont::lineHeight(MBFont::body()) + 4;
    m_popup->setGeometry(QRectF(left, (height() - popupHeight) / 2, right - left, popupHeight).toRect());
}

void MBPopupRow::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    MBSymbols::paint(painter, m_symbolName, QRectF(0, (height() - iconHeight) / 2, iconWidth, iconHeight),
        MBColor::iconTint());
    MBLayerLook box;
    box.fill = MBColor::surface();
    box.cornerRadius = MBMetrics::fieldRadius;
    box.borderWidth = MBMetrics::fieldBorderWidth;
    box.borderColor = MBColor::fieldBorder();
    box.paint(painter, boxRect());
    const QRectF chevron(width() - chevronTrailing - chevronSize.width(), (height() - chevronSize.height()) / 2,
        chevronSize.width(), chevronSize.height());
    // The chevron symbol is square; it is drawn at the frame's width, centred on the frame.
    MBSymbols::paint(painter, QStringLiteral("chevron.down"),
        QRectF(chevron.center() - QPointF(chevron.width() / 2, chevron.width() / 2),
            QSizeF(chevron.width(), chevron.width())),
        MBColor::iconTint());
}
