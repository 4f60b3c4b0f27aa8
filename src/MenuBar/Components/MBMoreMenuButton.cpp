/*
 * Shows an outlined ellipsis button and, on a click, a menu whose chosen action is turned back
 * into an Item for onSelect. showMenu runs the whole round: makeMenu stores each entry's position
 * in its action and in m_itemsByTag, MBMenuPresenter waits for the choice, and handleMenuSelection
 * looks the position up. The map belongs to the latest menu built, so an action is to be handled
 * before makeMenu runs again. A menu style of its own paints the check marks and symbols, and
 * widens the measured row and the drawn row alike.
 */
#include "MBMoreMenuButton.h"

#include "Logger.h"
#include "MBHoverButton.h"
#include "MBMenuPresenter.h"
#include "MenuBar/DesignSystem/MBColor.h"
#include "MenuBar/DesignSystem/MBLayerLook.h"
#include "MenuBar/DesignSystem/MBLocalization.h"
#include "MenuBar/DesignSystem/MBSymbols.h"

#include <QMenu>
#include <QPainter>
#include <QProxyStyle>
#include <QStyleOptionMenuItem>
#include <QTextDocument>

namespace {

constexpr int buttonHeight = 30;
constexpr int minWidth = 34;
constexpr qreal cornerRadius = 8;
constexpr qreal borderWidth = 1;
constexpr qreal symbolSide = 16;
constexpr int menuIconSide = 16;
// The menu's state column before the symbols: inset from the item's edge, the mark's side and the
// gap to the symbol.
constexpr qreal stateInset = 6;
constexpr qreal stateMarkSide = 12;
constexpr qreal stateToIcon = 4;
// 12 + 4 = 16 pixels, the extra width a row needs for its mark.
constexpr int stateColumn = int(stateMarkSide + stateToIcon);

// Draws each entry with its symbol and, for an entry that is on, the menu's state mark (a check
// mark) in a column of its own before the symbol. The platform style would show an entry that is
// on and carries a symbol as a sunken frame around the symbol instead.
class StateMarkMenuStyle : public QProxyStyle
{
public:
    void drawControl(
        ControlElement element, const QStyleOption *option, QPainter *painter, const QWidget *widget) const override
    {
        const auto *item = qstyleoption_cast<const QStyleOptionMenuItem *>(option);
        // Only plain entries get the special drawing; separators, submenus and other controls go
        // to the base style unchanged.
        if (element != CE_MenuItem || !item || item->menuItemType != QStyleOptionMenuItem::Normal) {
            QProxyStyle::drawControl(element, option, painter, widget);
            return;
        }
        // The platform draws the row (highlight and title) with room for both columns left empty.
        QStyleOptionMenuItem row = withStateColumn(*item);
        // The copy loses its check and its icon, so the base style draws neither; both are painted
        // below from the untouched item. The widened icon column stays in the copy and keeps the
        // title clear of them.
        row.checkType = QStyleOptionMenuItem::NotCheckable;
        row.checked = false;
        row.icon = QIcon();
        QProxyStyle::drawControl(element, &row, painter, widget);

        const bool enabled = item->state & State_Enabled;
        // A disabled entry never counts as selected, so its mark keeps the plain text colour even
        // under the pointer.
        const bool selected = enabled && (item->state & State_Selected);
        const QRectF bounds(item->rect);
        // For a row starting at x = 0 the mark spans 6 to 18, and the symbol, after the gap of 4,
        // spans 22 to 38. Both are centred on the row's height.
        const QRectF mark(
            bounds.left() + stateInset, bounds.center().y() - stateMarkSide / 2, stateMarkSide, stateMarkSide);
        if (item->checked) {
            const QColor ink = selected ? item->palette.highlightedText().color() : item->palette.text().color();
            MBSymbols::paint(*painter, QStringLiteral("checkmark"), mark, ink, QFont::DemiBold);
        }
        if (!item->icon.isNull()) {
            const QIcon::Mode mode = !enabled ? QIcon::Disabled : selected ? QIcon::Active : QIcon::Normal;
            const QRectF icon(
                mark.right() + stateToIcon, bounds.center().y() - menuIconSide / 2.0, menuIconSide, menuIconSide);
            item->icon.paint(painter, icon.toRect(), Qt::AlignCenter, mode);
        }
    }

    QSize sizeFromContents(
        ContentsType type, const QStyleOption *option, const QSize &size, const QWidget *widget) const override
    {
        const auto *item = qstyleoption_cast<const QStyleOptionMenuItem *>(option);
        if (type != CT_MenuItem || !item)
            return QProxyStyle::sizeFromContents(type, option, size, widget);
        // Measures with the same widened column that drawControl uses. If only one of the two were
        // widened, the titles would be drawn in a row sized for another layout.
        const QStyleOptionMenuItem wide = withStateColumn(*item);
        return QProxyStyle::sizeFromContents(type, &wide, size, widget);
    }

private:
    static QStyleOptionMenuItem withStateColumn(const QStyleOptionMenuItem &item)
    {
        QStyleOptionMenuItem wide = item;
        // Base styles reserve maxIconWidth before the title, so raising it moves the title to the
        // right: 16 becomes 32. The caller's option is left as it was, because this works on a
        // copy.
        wide.maxIconWidth += stateColumn;
        return wide;
    }
};

// The outlined ellipsis: accent green under the pointer, no pointing hand.
class SummaryButton : public MBHoverButton
{
public:
    explicit SummaryButton(QWidget *parent)
        : MBHoverButton(false, parent)
    {
        const QString text = MBS(QStringLiteral("home_more_actions"), QStringLiteral("更多操作"));
        setAccessibleName(text);
        // Tooltips can be read as rich text; converting the plain text first keeps its characters
        // literal.
        setToolTip(Qt::convertFromPlainText(text));
        setFocusRingRadius(cornerRadius);
    }

    QColor tint() const { return isHovering() ? MBColor::homeAccentGreen() : MBColor::homeTitleText(); }
    QColor outline() const { return isHovering() ? MBColor::homeAccentGreen() : MBColor::homeOutline(); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        MBLayerLook look;
        look.cornerRadius = cornerRadius;
        look.borderWidth = borderWidth;
        look.borderColor = outline();
        look.paint(painter, rect());
        const QRectF symbol(QPointF(), QSizeF(symbolSide, symbolSide));
        // Moves the symbol's centre onto the button's. At 34 by 30 the centres are (17, 15) and
        // (8, 8), so the square moves by (9, 7).
        MBSymbols::paint(painter, QStringLiteral("ellipsis"), symbol.translated(QRectF(rect()).center() - symbol.center()),
            tint());
    }
};

} // namespace

QList<MBMoreMenuButton::Item> MBMoreMenuButton::allItems()
{
    // This order is both the order of the menu and the source of the tags: destroyAccount is 0 and
    // logout is 4. An entry left out here never appears in the menu.
    return { Item::destroyAccount, Item::review, Item::help, Item::reportIssue, Item::logout };
}

QString MBMoreMenuButton::title(Item item)
{
    switch (item) {
    case Item::destroyAccount:
        return MBS(QStringLiteral("destroy_submit"), QStringLiteral("注销账号"));
    case Item::review:
        return MBS(QStringLiteral("store_review_menu"), QStringLiteral("请给个好评"));
    case Item::help:
        return MBS(QStringLiteral("help_submit"), QStringLiteral("功能介绍"));
    case Item::reportIssue:
        return MBS(QStringLiteral("menubar.report.title"), QStringLiteral("上报异常"));
    case Item::logout:
        return MBS(QStringLiteral("menubar.exit"), QStringLiteral("退出"));
    }
    // Reached only by a value outside the enum, which is undefined behaviour. A new Item needs a
    // case both here and in symbolName.
    Q_UNREACHABLE();
}

QString MBMoreMenuButton::symbolName(Item item)
{
    switch (item) {
    case Item::destroyAccount:
        return QStringLiteral("person.crop.circle.badge.xmark");
    case Item::review:
        return QStringLiteral("star");
    case Item::help:
        return QStringLiteral("questionmark.circle");
    case Item::reportIssue:
        return QStringLiteral("paperplane");
    case Item::logout:
        return QStringLiteral("rectangle.portrait.and.arrow.right");
    }
    Q_UNREACHABLE();
}

bool MBMoreMenuButton::isDanger(Item item)
{
    // Within this class the answer decides which menu entries carry the check mark.
    return item == Item::destroyAccount || item == Item::logout;
}

MBMoreMenuButton::MBMoreMenuButton(QWidget *parent)
    : QWidget(parent)
    , m_summaryButton(new SummaryButton(this))
{
    setFixedHeight(buttonHeight);
    setMinimumWidth(minWidth);
    setFocusProxy(m_summaryButton);
    connect(m_summaryButton, &QAbstractButton::clicked, this, &MBMoreMenuButton::showMenu);
}

QColor MBMoreMenuButton::outlineColor() const
{
    // The cast holds because the constructor is the only place that sets m_summaryButton, and it
    // makes a SummaryButton.
    return static_cast<SummaryButton *>(m_summaryButton)->outline();
}

std::unique_ptr<QMenu> MBMoreMenuButton::makeMenu()
{
    auto menu = std::make_unique<QMenu>();
    auto *style = new StateMarkMenuStyle;
    // QWidget::setStyle does not take ownership, so the menu is made the style's parent and the
    // two are destroyed together.
    style->setParent(menu.get());
    menu->setStyle(style);
    m_itemsByTag.clear();
    const QList<Item> items = allItems();
    for (int tag = 0; tag < items.size(); ++tag) {
        const Item item = items.at(tag);
        m_itemsByTag.insert(tag, item);
        QAction *action = menu->addAction(
            QIcon(QPixmap::fromImage(MBSymbols::image(symbolName(item), menuIconSide))), title(item));
        action->setData(tag);
        // An action must be checkable before setChecked has an effect. The check is only a mark
        // here: handleMenuSelection reads the tag, not the state.
        action->setCheckable(true);
        action->setChecked(isDanger(item));
    }
    return menu;
}

void MBMoreMenuButton::showMenu()
{
    // The menu owns its actions, so it has to live until the chosen one has been handled; it is
    // destroyed when this method returns.
    const std::unique_ptr<QMenu> menu = makeMenu();
    QStringList titles;
    for (const QAction *action : menu->actions())
        titles.append(action->text());
    VLOG(QStringLiteral("[MenuBar] 更多操作菜单：") + titles.join(QStringLiteral(" / ")));
    if (QAction *chosen = MBMenuPresenter::popUp(*menu, mapToGlobal(QPoint(0, 0))))
        handleMenuSelection(chosen);
}

void MBMoreMenuButton::handleMenuSelection(QAction *action)
{
    bool isTag = false;
    // toInt gives 0 for missing or unusable data, and 0 is a real tag. Without isTag, an action
    // with no tag would pass for the first entry.
    const int tag = action->data().toInt(&isTag);
    const auto found = m_itemsByTag.constFind(tag);
    if (!isTag || found == m_itemsByTag.constEnd())
        return;
    if (onSelect)
        onSelect(*found);
}

QSize MBMoreMenuButton::sizeHint() const
{
    return { minWidth, buttonHeight };
}

QSize MBMoreMenuButton::minimumSizeHint() const
{
    return sizeHint();
}

void MBMoreMenuButton::resizeEvent(QResizeEvent *)
{
    m_summaryButton->setGeometry(rect());
}
