/*
 * Turns the chosen region into the server address that HTTP requests and the push channel use.
 * Set-up and a choice by the user both end in updateSelectedServerURL(), which settles on one
 * region identifier, saves it, forgets the sync baselines if it differs from the saved one, and
 * then brings the selector and selectedServerURL into line. The selector is optional: without it
 * the saved region decides, and mainland China is the last resort. A reconnection must follow the
 * update, because it reads the new address.
 */
#include "ViewController.h"

#include "Logger.h"
#include "platform/ServerAddresses.h"
#include "platform/UserDefaults.h"

#include <QComboBox>

namespace {

const QString kSelectedRegionKey = QStringLiteral("selectedRegion");
const QString kChinaMainland = QStringLiteral("china_mainland");
const QString kInternational = QStringLiteral("international");
const QString kLocal = QStringLiteral("local");
const QString kRegionSelectorIdentifier = QStringLiteral("RegionSelector");

// Written the way an optional prints in the log: Optional("text") or nil.
QString describe(const std::optional<QString> &value)
{
    return value ? QStringLiteral("Optional(\"%1\")").arg(*value) : QStringLiteral("nil");
}

// An item without an identifier gives nullopt rather than an empty string. It therefore matches no
// search in indexOfIdentifier(), not even one for an empty identifier.
std::optional<QString> itemIdentifier(const QComboBox *popup, int index)
{
    const QString identifier = popup->itemData(index, ViewController::kRegionIdentifierRole).toString();
    return identifier.isEmpty() ? std::nullopt : std::optional(identifier);
}

std::optional<QString> itemTitle(const QComboBox *popup, int index)
{
    const QString title = popup->itemText(index);
    return title.isEmpty() ? std::nullopt : std::optional(title);
}

int indexOfIdentifier(const QComboBox *popup, const QString &identifier)
{
    for (int i = 0; i < popup->count(); ++i) {
        if (itemIdentifier(popup, i) == identifier)
            return i;
    }
    return -1;
}

// One known identifier is enough. The selector is still recognised after setupRegionSelector() has
// removed its local item, as long as another region remains.
bool hasRegionItem(const QComboBox *popup)
{
    for (int i = 0; i < popup->count(); ++i) {
        const std::optional<QString> identifier = itemIdentifier(popup, i);
        if (identifier == kChinaMainland || identifier == kInternational || identifier == kLocal)
            return true;
    }
    return false;
}

// Depth first, a view before its subviews.
QComboBox *findPopupButtonInView(QWidget *view)
{
    // The object name decides first. A selector that was given no name is recognised by its items,
    // and other combo boxes are logged and passed over while the search goes on below them.
    if (auto *popup = qobject_cast<QComboBox *>(view)) {
        if (popup->objectName() == kRegionSelectorIdentifier) {
            VLOG(QStringLiteral("找到RegionSelector控件，identifier: ") + popup->objectName());
            return popup;
        }
        if (hasRegionItem(popup)) {
            VLOG(QStringLiteral("通过菜单项识别到RegionSelector控件"));
            return popup;
        }
        VLOG(QStringLiteral("检查NSPopUpButton，tag: %1, class: %2")
                 .arg(popup->property("tag").toInt())
                 .arg(QString::fromLatin1(popup->metaObject()->className())));
    }
    for (QWidget *child : view->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
        if (QComboBox *found = findPopupButtonInView(child))
            return found;
    }
    return nullptr;
}

// The cases mirror resolvedServerURL(). An identifier known to neither gets the mainland address
// there and the "default" suffix here, with the identifier printed so that the log shows why.
QString addressSuffix(const QString &identifier)
{
    if (identifier == kChinaMainland)
        return QStringLiteral(" (中国大陆节点)");
    if (identifier == kInternational)
        return QStringLiteral(" (国际节点)");
    if (identifier == kLocal)
        return QStringLiteral(" (本地节点)");
    return QStringLiteral(" (默认节点，finalIdentifier: ") + identifier + QLatin1Char(')');
}

} // namespace

// Unknown or empty regions fall through to the mainland address, so a saved value that no longer
// exists still gives a server to talk to. A new region needs a case here and in addressSuffix().
QString ViewController::resolvedServerURL(const QString &region)
{
    using ServerAddresses::Name;
    if (region == kInternational)
        return ServerAddresses::value(Name::ApiUrlInternational);
    if (region == kLocal)
        return ServerAddresses::value(Name::ApiUrlLocal);
    return ServerAddresses::value(Name::ApiUrlChinaMainland);
}

// The widget set from outside wins over a search of the view tree. A widget found by searching is
// not remembered, so the tree is walked again on each call until regionSelector is set.
QComboBox *ViewController::findRegionSelector() const
{
    if (regionSelector) {
        VLOG(QStringLiteral("通过IBOutlet找到RegionSelector控件"));
        return regionSelector;
    }
    QComboBox *found = m_view ? findPopupButtonInView(m_view) : nullptr;
    VLOG(found ? QStringLiteral("成功找到RegionSelector控件")
               : QStringLiteral("未找到RegionSelector控件，尝试通过UserDefaults获取保存的设置"));
    return found;
}

// Prepares the selector, restores the saved choice and then resolves the address. The last step
// runs even without a selector, so selectedServerURL is filled either way before start-up goes on.
void ViewController::setupRegionSelector()
{
    VLOG(QStringLiteral("setupRegionSelector 被调用"));
    UserDefaults &defaults = UserDefaults::standard();
    if (QComboBox *popup = findRegionSelector()) {
        VLOG(QStringLiteral("regionSelector 不为 nil，itemArray 大小: %1").arg(popup->count()));
        for (int i = 0; i < popup->count(); ++i) {
            VLOG(QStringLiteral("菜单项 %1: 标题='%2', 标识符='%3'")
                     .arg(i)
                     .arg(itemTitle(popup, i).value_or(QStringLiteral("无标题")),
                         itemIdentifier(popup, i).value_or(QStringLiteral("无标识符"))));
        }
        // Removed before the saved region is looked up, because removal shifts the later items:
        // with local at index 1, international moves from 2 to 1, and an index found earlier would
        // select the wrong item.
        if (const int local = indexOfIdentifier(popup, kLocal); local >= 0) {
            popup->removeItem(local);
            VLOG(QStringLiteral("已移除 local 菜单项（生产构建）"));
        }
        if (defaults.string(kSelectedRegionKey) == kLocal) {
            defaults.setString(kSelectedRegionKey, kChinaMainland);
            defaults.synchronize();
            VLOG(QStringLiteral("已将保存的地区从 local 重置为 china_mainland"));
        }
        const QString saved = defaults.string(kSelectedRegionKey).value_or(kChinaMainland);
        VLOG(QStringLiteral("从 UserDefaults 读取的保存地区: ") + saved);
        if (const int match = indexOfIdentifier(popup, saved); match >= 0) {
            popup->setCurrentIndex(match);
            VLOG(QStringLiteral("设置选中项: %1 (标识符: %2)")
                     .arg(itemTitle(popup, match).value_or(QStringLiteral("Unknown")), saved));
        } else {
            // The selector keeps the item it already shows. updateSelectedServerURL() below then
            // reads that item and, if it has an identifier, saves it in place of the region that
            // was not found.
            VLOG(QStringLiteral("未找到保存的地区设置，使用默认选中项"));
            if (const int current = popup->currentIndex(); current >= 0) {
                VLOG(QStringLiteral("默认选中项: 标题='%1', 标识符='%2'")
                         .arg(itemTitle(popup, current).value_or(QString()),
                             itemIdentifier(popup, current).value_or(QString())));
            }
        }
    } else {
        VLOG(QStringLiteral("无法找到RegionSelector控件，跳过初始化"));
    }
    updateSelectedServerURL();
}

// Picks the region in a fixed order: the argument, else the selector's current item, else the
// saved value. If that yields nothing, the saved value is tried and then mainland China. A
// selector with nothing selected therefore leaves a saved "international" as it is.
void ViewController::updateSelectedServerURL(const std::optional<QString> &selectedIdentifier)
{
    VLOG(QStringLiteral("updateSelectedServerURL 被调用，selectedIdentifier 参数: ") + describe(selectedIdentifier));
    UserDefaults &defaults = UserDefaults::standard();
    QComboBox *popup = findRegionSelector();
    const int selected = popup ? popup->currentIndex() : -1;

    std::optional<QString> candidate;
    if (selectedIdentifier) {
        candidate = selectedIdentifier;
        VLOG(QStringLiteral("使用传入的 selectedIdentifier: ") + *selectedIdentifier);
    } else if (popup) {
        candidate = selected >= 0 ? itemIdentifier(popup, selected) : std::nullopt;
        VLOG(QStringLiteral("从 regionSelector 获取的 identifier: ") + describe(candidate));
        VLOG(QStringLiteral("从 regionSelector 获取的标题: ")
            + describe(selected >= 0 ? std::optional(popup->itemText(selected)) : std::nullopt));
    } else {
        candidate = defaults.string(kSelectedRegionKey);
        VLOG(QStringLiteral("无法找到regionSelector控件，尝试从 UserDefaults 获取保存的地区设置"));
        VLOG(QStringLiteral("从 UserDefaults 获取的 identifier: ") + describe(candidate));
    }
    if (selected >= 0)
        VLOG(QStringLiteral("当前选择的标题: ") + popup->itemText(selected));

    // Read before the new value is written below, since the comparison that follows needs the old
    // one.
    const std::optional<QString> previous = defaults.string(kSelectedRegionKey);
    const QString finalIdentifier = candidate.value_or(previous.value_or(kChinaMainland));
    VLOG(QStringLiteral("最终使用的标识符: ") + finalIdentifier);

    defaults.setString(kSelectedRegionKey, finalIdentifier);
    defaults.synchronize();
    // Versions of one server mean nothing on another, so what was remembered of the last sync is
    // dropped. An absent saved value also differs from the result, so the very first run comes
    // through here too.
    if (previous != finalIdentifier) {
        forgetSyncBaselines();
        VLOG(QStringLiteral("地区变化 %1 → %2：已清 lastVersion，下次按首次拉取")
                 .arg(previous.value_or(QStringLiteral("nil")), finalIdentifier));
    }

    syncLegacyRegionSelector(finalIdentifier);
    selectedServerURL = resolvedServerURL(finalIdentifier);
    VLOG(QStringLiteral("Selected Server URL: ") + selectedServerURL + addressSuffix(finalIdentifier));
    VLOG(QStringLiteral("当前选中的服务器URL: ") + selectedServerURL);
}

// Moves the selector to the region that was settled on, for calls where the region did not come
// from the selector itself. If it is already there, the index is left alone and nothing is
// signalled.
void ViewController::syncLegacyRegionSelector(const QString &region)
{
    QComboBox *popup = findRegionSelector();
    if (!popup)
        return;
    const int match = indexOfIdentifier(popup, region);
    if (match < 0) {
        VLOG(QStringLiteral("regionSelector 中没有标识符 %1 的菜单项，未同步选中项").arg(region));
        return;
    }
    if (popup->currentIndex() != match) {
        popup->setCurrentIndex(match);
        VLOG(QStringLiteral("已同步 regionSelector 选中项到: %1 (%2)")
                 .arg(itemTitle(popup, match).value_or(region), region));
    }
}

void ViewController::regionSelectionChanged(QComboBox *sender)
{
    VLOG(QStringLiteral("地区选择变更处理被调用"));
    const int selected = sender->currentIndex();
    VLOG(selected >= 0 ? QStringLiteral("地区选择变更: ") + sender->itemText(selected)
                       : QStringLiteral("无法获取选中的标题"));
    const std::optional<QString> identifier = selected >= 0 ? itemIdentifier(sender, selected) : std::nullopt;
    // An item without an identifier cannot name a server. If the sender is the selector itself,
    // the update falls back to the saved region and moves the selector back to it, so the address
    // stays and no reconnection is needed.
    if (!identifier) {
        VLOG(QStringLiteral("无法获取选中的标识符，调用 updateSelectedServerURL()"));
        updateSelectedServerURL();
        return;
    }
    VLOG(QStringLiteral("地区选择标识符: ") + *identifier);
    updateSelectedServerURL(identifier);
    reconnectWebSocketAfterRegionChangeIfNeeded();
}

// Moves a live push connection to the new server. The old one is closed first, then the set-up
// reads selectedServerURL, which the caller has already updated. If nothing is connected there is
// nothing to move, and the next set-up reads the new address by itself.
void ViewController::reconnectWebSocketAfterRegionChangeIfNeeded()
{
    if (!m_pushChannel.isConnected())
        return;
    VLOG(QStringLiteral("地区切换: 断开旧 WebSocket，按新地址重连 ") + selectedServerURL);
    m_pushChannel.disconnect();
    m_pushChannel.setupWebSocketConnection();
}
