// The legacy window's language pop-up and the relabelling of the form, the region pop-up and the
// status menu in the interface language.
#include "ViewController.h"

#include "LanguageManager.h"
#include "Logger.h"
#include "MenuBar/DesignSystem/MBLocalization.h"
#include "platform/UserDefaults.h"

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QMenu>
#include <QPixmap>
#include <QPushButton>
#include <QWidget>

// The flag images live in the library's own resource file, which is linked in only when asked for.
static void initFlagResources()
{
    // Q_INIT_RESOURCE must not be used inside a namespace, which is why this function stands
    // outside the anonymous one below. The static initialiser makes the registration run once,
    // however many icons are requested.
    static const bool done = [] {
        Q_INIT_RESOURCE(flags);
        return true;
    }();
    Q_UNUSED(done);
}

namespace {

const QString kLanguageSelectorIdentifier = QStringLiteral("LanguageSelector");

QString text(const QString &key)
{
    return MBS(key, QString());
}

QIcon flagIcon(const QString &flag)
{
    // The resources must be registered before the path below is looked up. A flag without an image
    // gives an empty icon, and its row then shows only the title. Other images are stretched to 18
    // by 12 whatever their own proportions.
    initFlagResources();
    const QPixmap image(QStringLiteral(":/flags/%1.png").arg(flag));
    return image.isNull() ? QIcon() : QIcon(image.scaled(18, 12, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
}

// Depth first, a view before its subviews.
QComboBox *findLanguagePopup(QWidget *view)
{
    auto *popup = qobject_cast<QComboBox *>(view);
    if (popup && popup->objectName() == kLanguageSelectorIdentifier)
        return popup;
    // Only direct children are listed because the recursion covers the deeper levels itself.
    // Listing all descendants would visit views repeatedly and break the order described above.
    for (QWidget *child : view->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
        if (QComboBox *found = findLanguagePopup(child))
            return found;
    }
    return nullptr;
}

// Ties a menu action, recognised by its selector, to its section label and its title. An empty
// textKey marks the login entry, whose text depends on whether a username is saved.
struct MenuTitle
{
    QString selector;
    QString sectionKey;
    QString prefix;
    QString textKey;
};

const QList<MenuTitle> &menuTitles()
{
    // The list stores keys and not translated text, so it can be built once and still serve after
    // a language change.
    static const QList<MenuTitle> titles {
        { QStringLiteral("FirstMenuClick:"), QStringLiteral("section.auth"), QStringLiteral("→ "), QString() },
        { QStringLiteral("ManualDownload:"), QStringLiteral("section.operations"), QStringLiteral("↓ "),
            QStringLiteral("menu.download") },
        { QStringLiteral("ManualUpload:"), QStringLiteral("section.operations"), QStringLiteral("↑ "),
            QStringLiteral("menu.upload") },
        { QStringLiteral("ExitClick:"), QStringLiteral("section.system"), QStringLiteral("× "),
            QStringLiteral("menu.exit") },
    };
    return titles;
}

} // namespace

QComboBox *ViewController::findLanguageSelector() const
{
    // The connected outlet takes precedence over the search by object name. The result can be null
    // when neither finds the pop-up.
    if (languageSelector) {
        VLOG(QStringLiteral("通过 IBOutlet 找到 LanguageSelector"));
        return languageSelector;
    }
    return m_view ? findLanguagePopup(m_view) : nullptr;
}

void ViewController::setupLanguageSelector()
{
    VLOG(QStringLiteral("setupLanguageSelector 被调用"));
    QComboBox *popup = findLanguageSelector();
    if (!popup) {
        VLOG(QStringLiteral("无法找到 LanguageSelector 控件"));
        return;
    }
    // Emptying the pop-up first lets the setup run again without doubling its rows.
    popup->clear();
    for (const LanguageOption &option : languageOptions)
        popup->addItem(flagIcon(option.flag), option.title, option.id);
    // The saved choice wins; the current language is used only when none is stored.
    const QString language = UserDefaults::standard()
                                 .string(QStringLiteral("selectedLanguage"))
                                 .value_or(LanguageManager::currentLanguage());
    VLOG(QStringLiteral("语言选择器初始化，保存的语言: ") + language);
    // addItem stores the id under Qt::UserRole, so kLanguageIdentifierRole has to be that role for
    // the search to find it. The whole id must match, including case: a saved "en" does not select
    // a row with the id "en-US".
    const int index = popup->findData(language, kLanguageIdentifierRole, Qt::MatchExactly | Qt::MatchCaseSensitive);
    // A language no row carries is shown as no selection rather than as another language.
    popup->setCurrentIndex(index);
    if (index < 0) {
        VLOG(QStringLiteral("未找到匹配语言: ") + language);
        return;
    }
    VLOG(QStringLiteral("已选中语言: ") + popup->itemText(index) + QStringLiteral(" (标识符: ") + language
        + QLatin1Char(')'));
}

void ViewController::languageSelectionChanged(QComboBox *sender)
{
    // An index of -1 means no selection, as after clear() or when setupLanguageSelector finds no
    // matching row. There is no language to switch to then.
    if (!sender || sender->currentIndex() < 0)
        return;
    const QString code = sender->currentData(kLanguageIdentifierRole).toString();
    if (code.isEmpty())
        return;
    VLOG(QStringLiteral("语言选择变更: ") + sender->currentText() + QStringLiteral(" (标识符: ") + code
        + QLatin1Char(')'));
    // The switch has to come before the relabelling, which fetches its texts anew and would
    // otherwise show the previous language.
    LanguageManager::switchLanguage(code);
    localizeLoginUI();
}

void ViewController::localizeLoginUI()
{
    VLOG(QStringLiteral("localizeLoginUI: 应用代码本地化"));
    if (userNameLabel)
        userNameLabel->setText(text(QStringLiteral("login.username_label")));
    if (passwordLabel)
        passwordLabel->setText(text(QStringLiteral("login.password_label")));
    if (loginButton)
        loginButton->setText(text(QStringLiteral("login.login_button")));
    if (registerButton)
        registerButton->setText(text(QStringLiteral("login.register_button")));
    // Rows are matched by their stored identifier, not by position, so their order may change
    // freely. Only the text is replaced: the selection and the identifiers stay, and a row with an
    // unlisted identifier keeps its label.
    if (QComboBox *regions = findRegionSelector()) {
        static const QList<std::pair<QString, QString>> regionKeys {
            { QStringLiteral("china_mainland"), QStringLiteral("region.china") },
            { QStringLiteral("international"), QStringLiteral("region.oversea") },
            { QStringLiteral("local"), QStringLiteral("region.local") },
        };
        for (int i = 0; i < regions->count(); ++i) {
            const QString identifier = regions->itemData(i, kRegionIdentifierRole).toString();
            for (const auto &[region, key] : regionKeys) {
                if (identifier == region)
                    regions->setItemText(i, text(key));
            }
        }
    }
    localizeMenuUI();
}

void ViewController::localizeMenuUI()
{
    VLOG(QStringLiteral("localizeMenuUI: 本地化菜单项"));
    if (!myMenu)
        return;
    // The saved username decides this, not isLoggedIn(), so the stored name must be updated before
    // this method is called.
    const bool loggedOut = savedUsername().isEmpty();
    for (QAction *item : myMenu->actions()) {
        // Each action carries its selector as a dynamic property, and the comparison is exact,
        // down to the trailing colon that "webAccessClicked" lacks. Actions with an unlisted
        // selector keep their title.
        const QString selector = item->property("selector").toString();
        if (selector == QLatin1String("webAccessClicked")) {
            updateWebAccessMenuItemAttributedString(item);
            continue;
        }
        if (selector == QLatin1String("manualICloudSyncClicked:")) {
            setPlainTitle(item, text(QStringLiteral("menu.manual_icloud_sync")));
            continue;
        }
        for (const MenuTitle &title : menuTitles()) {
            if (title.selector != selector)
                continue;
            // For "FirstMenuClick:" without a saved username, this picks "menu.login" and the
            // title becomes "→ " followed by its translation. With a saved name, "menu.relogin" is
            // used.
            const QString key = !title.textKey.isEmpty() ? title.textKey
                : loggedOut                              ? QStringLiteral("menu.login")
                                                         : QStringLiteral("menu.relogin");
            setAttributedTitle(item, sectionLabelAttrString(text(title.sectionKey), title.prefix + text(key)));
            break;
        }
    }
    // Runs after the loop on every call that has a menu, even if no action matched a selector.
    refreshAccountItem();
}
