// The legacy status menu: its code-made lines around the four items of the main interface, the
// login and exit actions, and the tray icon of "--legacy-ui".
#include "ViewController.h"

#include "Logger.h"
#include "MenuBar/DesignSystem/MBLocalization.h"
#include "MenuBar/Shell/MenuBarMode.h"
#include "platform/ClickOpenedMenu.h"
#include "platform/ServerAddresses.h"

#include <QApplication>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QSystemTrayIcon>
#include <QWidget>
#include <QWidgetAction>

namespace {

// MainInterface::connect() spells this property name out as a literal, and the selectors of the
// interface's own items are repeated there too. They must match exactly, colon included, or an
// item is not found or not wired.
constexpr const char *kSelectorProperty = "selector";
constexpr const char *kLineProperty = "menuLine";
const QString kWebAccessSelector = QStringLiteral("webAccessClicked");
const QString kFirstMenuClickSelector = QStringLiteral("FirstMenuClick:");
const QString kManualDownloadSelector = QStringLiteral("ManualDownload:");
const QString kManualUploadSelector = QStringLiteral("ManualUpload:");
const QString kManualICloudSyncSelector = QStringLiteral("manualICloudSyncClicked:");

// Sizes of the two runs, in pixels: the small and the regular system size, and a user name.
constexpr int kSectionFontSize = 11;
constexpr int kContentFontSize = 13;
constexpr int kEmphasizedFontSize = kContentFontSize + 1;

QString text(const QString &key)
{
    return MBS(key, QString());
}

// Inserts the text as it is, so callers must escape it first. The last arg() call takes both
// values at once, which keeps a "%1" inside a title from being replaced as a placeholder.
QString span(const QString &text, int size, const QColor &color, bool bold)
{
    QString style = QStringLiteral("font-size:%1px; color:%2;").arg(size).arg(color.name(QColor::HexArgb));
    if (bold)
        style += QStringLiteral(" font-weight:bold;");
    return QStringLiteral("<span style=\"%1\">%2</span>").arg(style, text);
}

// Draws a line title inside the menu. A click triggers the item like a plain entry.
class MenuLineLabel final : public QLabel
{
public:
    explicit MenuLineLabel(QAction *item)
        : m_item(item)
    {
        setTextFormat(Qt::RichText);
        setContentsMargins(12, 3, 18, 3);
    }

protected:
    // Acts on release, and only if the pointer is still over the label, so a press can be
    // cancelled by dragging away. Disabled lines such as the status and version do nothing.
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        if (!m_item || !m_item->isEnabled() || !rect().contains(event->position().toPoint()))
            return;
        // The click lands on the label and not on a menu entry, so the open menus are closed here
        // by walking up the parents. This comes before the trigger, so that the action does not
        // run with the menu still open.
        for (QWidget *menu = parentWidget(); menu; menu = menu->parentWidget()) {
            if (qobject_cast<QMenu *>(menu))
                menu->hide();
        }
        m_item->trigger();
    }

private:
    QPointer<QAction> m_item;
};

// Finds an item by the number in its data. The validity check matters because an unset QVariant
// converts to 0, and an untagged item would otherwise match a tag of 0.
QAction *tagged(const QMenu *menu, int tag)
{
    for (QAction *item : menu->actions()) {
        if (item->data().isValid() && item->data().toInt() == tag)
            return item;
    }
    return nullptr;
}

qsizetype indexOf(const QMenu *menu, const QAction *item)
{
    return item ? menu->actions().indexOf(item) : -1;
}

// At `index`, or at the end when the index is past the last item.
void insertAt(QMenu *menu, qsizetype index, QAction *item)
{
    // value() gives null for an index out of range, negative ones included, and insertAction()
    // appends when the item to insert before is null.
    menu->insertAction(menu->actions().value(index), item);
}

QAction *selectorItem(const QMenu *menu, const QString &selector)
{
    for (QAction *item : menu->actions()) {
        if (item->property(kSelectorProperty).toString() == selector)
            return item;
    }
    return nullptr;
}

QAction *makeSeparator(QObject *parent)
{
    auto *separator = new QAction(parent);
    separator->setSeparator(true);
    return separator;
}

} // namespace

QString ViewController::MenuLine::plainText() const
{
    return section + QStringLiteral("  ") + content;
}

// Builds a small, dimmed section run followed by the content run. Both texts are escaped because
// they may hold characters such as "<", for example in a user name. The gap uses non-breaking
// spaces, added after the escaping, since rich text would collapse two ordinary spaces into one.
QString ViewController::MenuLine::html() const
{
    return span(
               section.toHtmlEscaped() + QStringLiteral("&nbsp;&nbsp;"), kSectionFontSize, secondaryLabelColor(), false)
        + span(content.toHtmlEscaped(), emphasized ? kEmphasizedFontSize : kContentFontSize, contentColor, emphasized);
}

// Reads the palette at the time of the call, so a line already rendered keeps its old colour until
// its title is set again. Black stands in when there is no application object.
QColor ViewController::labelColor()
{
    return qApp ? QApplication::palette().color(QPalette::WindowText) : QColor(Qt::black);
}

// Half transparent, so it follows the label colour: black becomes #80000000 in the line's style.
QColor ViewController::secondaryLabelColor()
{
    QColor color = labelColor();
    color.setAlphaF(0.5);
    return color;
}

QColor ViewController::systemRed()
{
    return QColor(0xff, 0x3b, 0x30);
}

QColor ViewController::systemGreen()
{
    return QColor(0x28, 0xcd, 0x41);
}

QColor ViewController::systemBlue()
{
    return QColor(0x00, 0x7a, 0xff);
}

QColor ViewController::systemGray()
{
    return QColor(0x8e, 0x8e, 0x93);
}

// Maps the colour name of a sync status line to a colour. Unknown and empty names fall back to
// gray.
QColor ViewController::systemColor(const QString &name)
{
    if (name == QLatin1String("red"))
        return systemRed();
    if (name == QLatin1String("green"))
        return systemGreen();
    if (name == QLatin1String("blue"))
        return systemBlue();
    if (name == QLatin1String("orange"))
        return QColor(0xff, 0x95, 0x00);
    return systemGray();
}

ViewController::MenuLine ViewController::sectionLabelAttrString(
    const QString &section, const QString &content, const QColor &contentColor)
{
    return { section, content, contentColor };
}

// The widget action takes ownership of the label, and the label triggers the action when clicked.
// The selector only marks the item for lookup; the caller still has to connect triggered() and add
// the item to a menu.
QAction *ViewController::makeMenuLineItem(QObject *parent, const QString &selector)
{
    auto *item = new QWidgetAction(parent);
    item->setDefaultWidget(new MenuLineLabel(item));
    if (!selector.isEmpty())
        item->setProperty(kSelectorProperty, selector);
    return item;
}

// Keeps the title in three forms: plain text on the action, the structured line in a property for
// attributedTitle(), and rich text in the label that is drawn. An item without a label gets the
// first two.
void ViewController::setAttributedTitle(QAction *item, const MenuLine &line)
{
    item->setText(line.plainText());
    item->setProperty(kLineProperty, QVariant::fromValue(line));
    if (auto *widgetItem = qobject_cast<QWidgetAction *>(item)) {
        if (auto *label = qobject_cast<QLabel *>(widgetItem->defaultWidget()))
            label->setText(line.html());
    }
}

// Returns nullopt for an item that never had a structured line or whose line was cleared by
// setPlainTitle().
std::optional<ViewController::MenuLine> ViewController::attributedTitle(const QAction *item)
{
    const QVariant line = item->property(kLineProperty);
    if (!line.isValid())
        return std::nullopt;
    return line.value<MenuLine>();
}

void ViewController::setPlainTitle(QAction *item, const QString &title)
{
    item->setText(title);
    // An invalid QVariant removes the property, so attributedTitle() no longer returns the earlier
    // line.
    item->setProperty(kLineProperty, QVariant());
    if (auto *widgetItem = qobject_cast<QWidgetAction *>(item)) {
        if (auto *label = qobject_cast<QLabel *>(widgetItem->defaultWidget()))
            label->setText(span(title.toHtmlEscaped(), kContentFontSize, ViewController::labelColor(), false));
    }
}

// Needs myMenu, and does nothing in menu bar mode. With a system tray the menu hangs on a tray
// icon; without one it goes into a menu bar in the legacy window, so its actions stay reachable.
void ViewController::setupLegacyStatusItem()
{
    if (MenuBarMode::isEnabled() || !myMenu)
        return;
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        VLOG(QStringLiteral("系统托盘不可用：状态菜单放在窗口的菜单栏中"));
        if (auto *window = m_view ? m_view->window() : nullptr) {
            auto *bar = new QMenuBar(window);
            bar->addMenu(myMenu)->setText(QStringLiteral("Verdane"));
            if (window->layout())
                window->layout()->setMenuBar(bar);
        }
        return;
    }
    myStatusItem = new QSystemTrayIcon(this);
    myStatusItem->setContextMenu(myMenu);
    // The context menu covers the secondary click only, so a plain click, reported as Trigger,
    // opens the same menu at the cursor.
    connect(myStatusItem, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger && myMenu)
            ClickOpenedMenu::popup(myMenu, QCursor::pos());
    });
    updateStatusItemIcon(false);
    myStatusItem->show();
}

// The order of the menu steps decides the layout, since each one places its items relative to
// those already there. Starting from login, download, upload, exit, the result is: web, status,
// sync, separator, download, upload, separator, account, login, exit, version. The unique
// connections and the tag checks keep a second call from adding duplicates.
void ViewController::setupLegacyInterface()
{
    connect(this, &ViewController::connectionLineChanged, this, &ViewController::renderConnectionMenuLine,
        Qt::UniqueConnection);
    connect(
        this, &ViewController::syncStatusLineChanged, this, &ViewController::renderSyncMenuLine, Qt::UniqueConnection);
    setupLanguageSelector();
    localizeLoginUI();
    setupStatusMenuItem();
    setupWebAccessMenuItem();
    setupSyncStatusMenuItem();
    setupOperationMenuItem();
    setupVersionMenuItem();
    setupVisualEffect();
}

void ViewController::viewWillAppear()
{
    localizeLoginUI();
}

void ViewController::setupStatusMenuItem()
{
    // The tag marks the line as already built, so a repeated call leaves the menu alone.
    if (!myMenu || tagged(myMenu, kStatusMenuItemTag))
        return;
    QAction *item = makeMenuLineItem(myMenu);
    item->setEnabled(false);
    item->setData(kStatusMenuItemTag);
    setAttributedTitle(item,
        sectionLabelAttrString(
            text(QStringLiteral("section.status")), text(QStringLiteral("conn.disconnected_dot")), systemRed()));
    insertAt(myMenu, 0, item);
    insertAt(myMenu, 1, makeSeparator(myMenu));
}

void ViewController::setupWebAccessMenuItem()
{
    if (!myMenu)
        return;
    // An existing item only gets its title set again, which also picks up changed texts; its
    // connection is kept.
    if (QAction *item = tagged(myMenu, kWebAccessMenuItemTag)) {
        updateWebAccessMenuItemAttributedString(item);
        return;
    }
    QAction *item = makeMenuLineItem(myMenu, kWebAccessSelector);
    item->setData(kWebAccessMenuItemTag);
    connect(item, &QAction::triggered, this, &ViewController::webAccessClicked);
    updateWebAccessMenuItemAttributedString(item);
    // Goes to the top, which pushes the status line to index 1 when that was set up first.
    insertAt(myMenu, 0, item);
}

// A null item means the one in the menu is looked up by tag. During setup the item is passed in,
// because it is not in the menu yet and could not be found.
void ViewController::updateWebAccessMenuItemAttributedString(QAction *item)
{
    if (!item && myMenu)
        item = tagged(myMenu, kWebAccessMenuItemTag);
    if (!item)
        return;
    setAttributedTitle(item,
        sectionLabelAttrString(text(QStringLiteral("section.web")),
            text(QStringLiteral("menu.access_bookmarks")) + QStringLiteral("  ↗"), systemBlue()));
}

void ViewController::removeWebAccessMenuItem()
{
    if (!myMenu)
        return;
    if (QAction *item = tagged(myMenu, kWebAccessMenuItemTag)) {
        // Taken out of the menu at once but deleted only when control is back in the event loop,
        // so this may also run from the item's own triggered() signal.
        myMenu->removeAction(item);
        item->deleteLater();
    }
}

void ViewController::webAccessClicked()
{
    using ServerAddresses::Name;
    // Only the international server has its own share site; every other selected address leads to
    // ShareSiteUrl.
    const bool international = selectedServerURL == resolvedServerURL(QStringLiteral("international"));
    const QUrl target(
        ServerAddresses::value(international ? Name::ShareSiteUrlInternational : Name::ShareSiteUrl), QUrl::StrictMode);
    // Only http and https addresses with a host are handed to the system to open; for anything
    // else the click does nothing.
    const QString scheme = target.scheme();
    if (!target.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        || target.host().isEmpty())
        return;
    openURL(target);
}

void ViewController::setupSyncStatusMenuItem()
{
    if (!myMenu || tagged(myMenu, kSyncStatusMenuItemTag))
        return;
    QAction *item = makeMenuLineItem(myMenu);
    item->setEnabled(false);
    item->setData(kSyncStatusMenuItemTag);
    // Placed right below the status line: with that at index 1, this goes to index 2, ahead of the
    // separator. Without a status line, index 1 is used.
    const qsizetype statusIndex = indexOf(myMenu, tagged(myMenu, kStatusMenuItemTag));
    insertAt(myMenu, statusIndex >= 0 ? statusIndex + 1 : 1, item);
    // Must follow the insertion, because the renderer finds the item by its tag in the menu.
    renderSyncMenuLine();
}

void ViewController::setupManualICloudSyncMenuItem()
{
    if (!myMenu || tagged(myMenu, kManualICloudSyncTag))
        return;
    auto *item = new QAction(text(QStringLiteral("menu.manual_icloud_sync")), myMenu);
    item->setData(kManualICloudSyncTag);
    item->setProperty(kSelectorProperty, kManualICloudSyncSelector);
    connect(item, &QAction::triggered, this, &ViewController::manualICloudSyncClicked);
    // Goes directly below the sync line, or to the end of the menu when there is none.
    const qsizetype statusIndex = indexOf(myMenu, tagged(myMenu, kSyncStatusMenuItemTag));
    insertAt(myMenu, statusIndex >= 0 ? statusIndex + 1 : myMenu->actions().size(), item);
}

void ViewController::removeManualICloudSyncMenuItem()
{
    if (!myMenu)
        return;
    if (QAction *item = tagged(myMenu, kManualICloudSyncTag)) {
        myMenu->removeAction(item);
        item->deleteLater();
    }
}

// Moves the login item below the upload item and puts a separator and the account line above it.
// The account tag guards against doing this twice.
void ViewController::setupOperationMenuItem()
{
    if (!myMenu || tagged(myMenu, kAccountItemTag))
        return;
    // Removed before the index is computed: login starts above upload, so taking it out later
    // would shift upload up and leave the index one too high. Removing it from the menu does not
    // delete it.
    QAction *login = selectorItem(myMenu, kFirstMenuClickSelector);
    if (login)
        myMenu->removeAction(login);
    const QAction *upload = selectorItem(myMenu, kManualUploadSelector);
    const qsizetype index = upload ? indexOf(myMenu, upload) + 1 : myMenu->actions().size();
    if (login) {
        setPlainTitle(
            login, text(savedUsername().isEmpty() ? QStringLiteral("menu.login") : QStringLiteral("menu.relogin")));
        insertAt(myMenu, index, login);
    }
    QAction *account = makeMenuLineItem(myMenu);
    account->setEnabled(false);
    account->setData(kAccountItemTag);
    // The three inserts use the same index, so each pushes the earlier ones down. They are made in
    // reverse of the final order: separator, account, login.
    insertAt(myMenu, index, account);
    refreshAccountItem();
    QAction *separator = makeSeparator(myMenu);
    separator->setData(kOperationSeparatorTag);
    insertAt(myMenu, index, separator);
}

// Undoes the layout of setupOperationMenuItem(): deletes the account line and its separator, and
// moves login back above download.
void ViewController::removeOperationMenuItem()
{
    if (!myMenu)
        return;
    for (const int tag : { kAccountItemTag, kOperationSeparatorTag }) {
        if (QAction *item = tagged(myMenu, tag)) {
            myMenu->removeAction(item);
            item->deleteLater();
        }
    }
    QAction *login = selectorItem(myMenu, kFirstMenuClickSelector);
    const qsizetype loginIndex = indexOf(myMenu, login);
    const qsizetype downloadIndex = indexOf(myMenu, selectorItem(myMenu, kManualDownloadSelector));
    // Nothing moves if either item is missing or login already stands above download. Otherwise
    // login sits further down, so removing it leaves downloadIndex valid: with download at 4 and
    // login at 6, login is inserted at 4.
    if (loginIndex < 0 || downloadIndex < 0 || downloadIndex >= loginIndex)
        return;
    myMenu->removeAction(login);
    insertAt(myMenu, downloadIndex, login);
}

void ViewController::refreshAccountItem()
{
    refreshUserIdentifyItem(kAccountItemTag);
}

// Shows the saved user name in the larger bold run, or a dimmed "not logged in" text when no name
// is saved. Without a menu or a tagged item it does nothing.
void ViewController::refreshUserIdentifyItem(int tag)
{
    QAction *item = myMenu ? tagged(myMenu, tag) : nullptr;
    if (!item)
        return;
    const QString name = savedUsername();
    MenuLine line = name.isEmpty() ? sectionLabelAttrString(text(QStringLiteral("section.account")),
                        text(QStringLiteral("menu.not_logged_in")), secondaryLabelColor())
                                   : sectionLabelAttrString(text(QStringLiteral("section.account")), name);
    line.emphasized = !name.isEmpty();
    setAttributedTitle(item, line);
}

void ViewController::setupVersionMenuItem()
{
    if (!myMenu || tagged(myMenu, kVersionMenuItemTag))
        return;
    QAction *item = makeMenuLineItem(myMenu);
    item->setEnabled(false);
    item->setData(kVersionMenuItemTag);
    setAttributedTitle(item,
        sectionLabelAttrString(
            text(QStringLiteral("section.system")), QStringLiteral("v") + appVersionString(), secondaryLabelColor()));
    // Appended, so it ends up last only as long as this step follows the others that add items.
    myMenu->addAction(item);
}

void ViewController::setupVisualEffect()
{
    if (!m_view)
        return;
    m_view->setAutoFillBackground(true);
    m_view->setBackgroundRole(QPalette::Window);
}

// Logs out first, then brings up the login window, so choosing the item ends the session even if
// the user closes the form without logging in.
void ViewController::FirstMenuClick(QObject *)
{
    VLOG(QStringLiteral("FirstMenuClick"));
    isShowMainWindow = true;
    performLogout();
    QWidget *window = m_view ? m_view->window() : nullptr;
    if (!window)
        return;
    // Floating from now on, as the login window stays above other windows for the rest of the run.
    window->setWindowFlag(Qt::WindowStaysOnTopHint, true);
    // Changing a window flag hides a visible window, so show() is needed even if it was already
    // open.
    window->show();
    window->raise();
    window->activateWindow();
}

void ViewController::ExitClick(QObject *)
{
    performCleanupAndQuit();
}

// Status updates and the socket are stopped before the quit request. quit() only asks the event
// loop to end, so code after it would still run.
void ViewController::performCleanupAndQuit()
{
    stopConnectionStatusUpdates();
    disconnectWebSocket();
    QCoreApplication::quit();
}

// Runs on each connectionLineChanged signal and does nothing until the status line is in the menu.
// The dot and text are red for an error and green otherwise.
void ViewController::renderConnectionMenuLine()
{
    if (QAction *item = myMenu ? tagged(myMenu, kStatusMenuItemTag) : nullptr)
        setAttributedTitle(item,
            sectionLabelAttrString(text(QStringLiteral("section.status")), QStringLiteral("● ") + connectionLine().text,
                connectionLine().isError ? systemRed() : systemGreen()));
}

// Redraws the sync line from syncStatusLine(), which supplies the text and a colour name for
// systemColor().
void ViewController::renderSyncMenuLine()
{
    if (QAction *item = myMenu ? tagged(myMenu, kSyncStatusMenuItemTag) : nullptr) {
        const SyncStatusLine line = syncStatusLine();
        setAttributedTitle(item,
            sectionLabelAttrString(text(QStringLiteral("section.status")), line.content, systemColor(line.colorName)));
    }
}
