#pragma once

#include <QHash>
#include <QWidget>

#include <functional>
#include <memory>

class MBHoverButton;
class QAction;
class QMenu;

// The small outlined ellipsis button that opens the menu of account actions and reports the chosen
// entry. A new menu is built at every opening.
class MBMoreMenuButton : public QWidget
{
    Q_OBJECT

public:
    enum class Item { destroyAccount, review, help, reportIssue, logout };
    static QList<Item> allItems();
    static QString title(Item item);
    static QString symbolName(Item item);
    static bool isDanger(Item item);

    explicit MBMoreMenuButton(QWidget *parent = nullptr);

    std::function<void(Item)> onSelect;

    // A new menu of every entry, each tagged with its position.
    std::unique_ptr<QMenu> makeMenu();
    // Builds the menu, logs its titles and pops it up over the button's top-left corner.
    void showMenu();
    // The handling of a chosen menu item: its tag names the entry.
    void handleMenuSelection(QAction *action);

    MBHoverButton *summaryButton() const { return m_summaryButton; }
    QColor outlineColor() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    MBHoverButton *m_summaryButton;
    QHash<int, Item> m_itemsByTag;
};
