/*
 * Lays out the logged-out form and turns its clicks and Return presses into calls on the host. The
 * constructor makes the controls, the first view() call fills and wires them, and a resize places
 * them again. Login and registration share one path: the fields are checked, the busy flag goes
 * up, and a detached coroutine awaits the host's message, where no message means success. Password
 * reset takes a similar path from a modal panel. Region and language go round in a circle: the row
 * reports an index to the host, and the host's state comes back through applyState once
 * startObservingHost has subscribed.
 */
#include "LoginScreenViewController.h"

#include "EnvConfig.h"
#include "Logger.h"
#include "MenuBar/Components/MBButton.h"
#include "MenuBar/Components/MBIconButton.h"
#include "MenuBar/Components/MBInputField.h"
#include "MenuBar/Components/MBLinkButton.h"
#include "MenuBar/Components/MBModalPanel.h"
#include "MenuBar/Components/MBPlainTextField.h"
#include "MenuBar/Components/MBPopupRow.h"
#include "MenuBar/Components/MBTabBar.h"
#include "MenuBar/DesignSystem/MBLocalization.h"
#include "MenuBar/DesignSystem/MBMetrics.h"
#include "MenuBar/State/MBOptions.h"

#include <QFile>
#include <QIcon>

#include <cmath>

namespace Layout {
// Vertical distances from the tab bar down to the bottom edge. viewDidLayout and
// preferredContentHeight read the same values, so the height asked for fits the controls as
// placed.
constexpr qreal tabToFirstField = 10;
constexpr qreal fieldGap = 15;
constexpr qreal forgotRowHeight = 22;
constexpr qreal selectsToButtons = 19.5;
constexpr qreal bottomPadding = 9.5;
// Shares of the row left after the gutter: 5 of 12 parts for the region, 7 of 12 for the language,
// before a long region title widens its side.
constexpr qreal regionColumnWeight = 5;
constexpr qreal languageColumnWeight = 7;
} // namespace Layout

namespace {

// Keeps the order of MBOptions::regions(): the row's index goes to the host and is compared with
// the state's regionIndex without translation.
QStringList regionTitles()
{
    QStringList titles;
    for (const MBOptions::Region &region : MBOptions::regions())
        titles.append(region.title());
    return titles;
}

// Same order rule as for the regions. buildHierarchy takes the flags from the same list, so title
// and image meet by index.
QStringList languageTitles()
{
    QStringList titles;
    for (const MBOptions::Language &language : MBOptions::languages())
        titles.append(language.title);
    return titles;
}

QString loginTitle()
{
    return MBS(QStringLiteral("account_info"), QStringLiteral("登录"));
}
QString forgotTitle()
{
    return MBS(QStringLiteral("forgot_password"), QStringLiteral("找回密码"));
}
QString quitTitle()
{
    return MBS(QStringLiteral("menubar.login.quit"), QStringLiteral("退出应用"));
}

// Tab is a control character, not a space separator, so it needs its own test. Line feed and
// carriage return are control characters too and fail both tests.
bool isTrimmed(QChar c)
{
    return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space;
}

} // namespace

// The root view already exists here, made by the base class, and the controls become its children:
// they can be reached before viewDidLoad and are destroyed together with the view.
LoginScreenViewController::LoginScreenViewController(MenuBarHost *host)
    : MBScreenController(host)
    , m_tabBar(new MBTabBar(rootView()))
    , m_usernameField(new MBInputField(false, QStringLiteral("person"), rootView()))
    , m_passwordField(new MBInputField(true, QStringLiteral("lock"), rootView()))
    , m_forgotButton(new MBLinkButton(forgotTitle(), rootView()))
    , m_quitButton(new MBIconButton(QStringLiteral("power"), quitTitle(), rootView()))
    , m_regionRow(new MBPopupRow(QStringLiteral("mappin.and.ellipse"), regionTitles(), rootView()))
    , m_languageRow(new MBPopupRow(QStringLiteral("gearshape"), languageTitles(), rootView()))
    , m_loginButton(new MBButton(loginTitle(), MBButton::Style::primary, rootView()))
    , m_registerButton(new MBButton(
          MBS(QStringLiteral("register_submit"), QStringLiteral("注册")), MBButton::Style::secondary, rootView()))
{ }

// Call it once, since the base class keeps a single token. The handler holds the controller weakly
// because the base destructor ends the subscription only on a later turn of the event loop, and a
// broadcast may still arrive in between.
void LoginScreenViewController::startObservingHost()
{
    QPointer<LoginScreenViewController> self(this);
    observeHost([self](const AppState &state) {
        if (self)
            self->applyState(state);
    });
}

void LoginScreenViewController::viewDidLoad()
{
    // Places nothing yet: the base class installs its resize filter after this method and then
    // runs the first layout itself. The height is rounded up so that a fractional sum does not cut
    // the bottom.
    rootView()->resize(int(MBMetrics::popoverWidth), int(std::ceil(preferredContentHeight())));
    buildHierarchy();
    bindActions();
    applyLocalizedText();
    // Shows the right region and language even if nobody has subscribed to the host yet.
    applyState(hostState());
    prefillCredentialsFromEnvIfAvailable();
}

void LoginScreenViewController::buildHierarchy()
{
    m_tabBar->setItems({ MBTabItem { loginTitle(), QStringLiteral("pencil") } }, 0);
    QList<QIcon> images;
    for (const MBOptions::Language &language : MBOptions::languages()) {
        const QString path = QStringLiteral(":/symbols/%1.svg").arg(language.flagAsset);
        // A language without a flag, or whose file is missing, still gets an entry, an empty icon.
        // Skipping it would shift the later flags onto the wrong titles.
        images.append(!language.flagAsset.isEmpty() && QFile::exists(path) ? QIcon(path) : QIcon());
    }
    m_languageRow->setItemImages(images);
    // The quit button lies above the tab bar.
    m_quitButton->raise();
}

void LoginScreenViewController::bindActions()
{
    // The plain function callbacks below are not disconnected when the controller goes, unlike the
    // connections made with this as receiver. A view still in the popover is deleted later than
    // its controller, so its controls can outlive it.
    QPointer<LoginScreenViewController> self(this);
    connect(m_loginButton, &QAbstractButton::clicked, this, &LoginScreenViewController::submitLogin);
    connect(m_registerButton, &QAbstractButton::clicked, this, &LoginScreenViewController::submitRegister);
    connect(m_forgotButton, &QAbstractButton::clicked, this, &LoginScreenViewController::showPasswordReset);
    connect(m_quitButton, &QAbstractButton::clicked, this, &LoginScreenViewController::performQuitForPreview);
    // Return logs in from either field; only the registration button registers.
    m_usernameField->onCommit = [self] {
        if (self)
            self->submitLogin();
    };
    m_passwordField->onCommit = m_usernameField->onCommit;
    // Passes on just the index. With the host gone the choice has no effect outside the row.
    m_regionRow->onSelect = [self](int index) {
        if (self && self->host())
            self->host()->selectRegion(index);
    };
    m_languageRow->onSelect = [self](int index) {
        if (self && self->host())
            self->host()->selectLanguage(index);
    };
}

void LoginScreenViewController::applyLocalizedText()
{
    m_usernameField->setPlaceholder(MBS(QStringLiteral("username_placeholder"), QStringLiteral("用户邮箱")));
    m_passwordField->setPlaceholder(MBS(QStringLiteral("password_placeholder"), QStringLiteral("请填写密码")));
    m_forgotButton->setTitle(forgotTitle());
    m_quitButton->setAccessibilityTitle(quitTitle());
}

// Runs for a broadcast whatever has changed in the state, so a row is touched only when its index
// differs.
void LoginScreenViewController::applyState(const AppState &state)
{
    if (m_regionRow->selectedIndex() != state.regionIndex)
        m_regionRow->setSelectedIndex(int(state.regionIndex));
    if (m_languageRow->selectedIndex() != state.languageIndex)
        m_languageRow->setSelectedIndex(int(state.languageIndex));
}

// Stacks the blocks downwards: top is the upper edge of the next one and grows by its height and
// gap. The final position plus the button height and the bottom padding gives
// preferredContentHeight.
void LoginScreenViewController::viewDidLayout()
{
    const qreal width = rootView()->width();
    const qreal inset = MBMetrics::pagePaddingH;
    const qreal tabHeight = m_tabBar->sizeHint().height();
    MBPlaceWidget(m_tabBar, 0, 0, width, tabHeight);
    const QSize quit = m_quitButton->sizeHint();
    // Lies over the tab bar at the right margin. It is centred on the metric tabBarHeight, not on
    // the tab bar's size hint used for the stacking.
    MBPlaceWidget(m_quitButton, width - inset - quit.width(), MBMetrics::tabBarHeight / 2 - quit.height() / 2.0,
        quit.width(), quit.height());
    qreal top = tabHeight + Layout::tabToFirstField;
    const qreal fieldWidth = width - 2 * inset;
    MBPlaceWidget(m_usernameField, inset, top, fieldWidth, m_usernameField->sizeHint().height());
    top += m_usernameField->sizeHint().height() + Layout::fieldGap;
    MBPlaceWidget(m_passwordField, inset, top, fieldWidth, m_passwordField->sizeHint().height());
    top += m_passwordField->sizeHint().height();
    const qreal forgotWidth = m_forgotButton->sizeHint().width();
    // Follows the password field without a gap, and the two rows follow it the same way: its fixed
    // height is the spacing between them.
    MBPlaceWidget(m_forgotButton, width - inset - forgotWidth, top, forgotWidth, Layout::forgotRowHeight);
    top += Layout::forgotRowHeight;
    const qreal rowsWidth = fieldWidth - MBMetrics::buttonGutter;
    // The weights share the row, but the region row widens to show its longest title whole while
    // the language row keeps room for its own.
    const qreal weighted
        = rowsWidth * Layout::regionColumnWeight / (Layout::regionColumnWeight + Layout::languageColumnWeight);
    // With rowsWidth 240 the weighted share is 100. A region hint of 130 beside a language hint of
    // 90 gives min(130, 150), so 130 and 110 remain. With a language hint of 120 the region stops
    // at 120. A region hint of 80 leaves the share at 100.
    const qreal regionWidth = std::max(
        weighted, std::min<qreal>(m_regionRow->sizeHint().width(), rowsWidth - m_languageRow->sizeHint().width()));
    MBPlaceWidget(m_regionRow, inset, top, regionWidth, MBMetrics::fieldHeight);
    MBPlaceWidget(m_languageRow, inset + regionWidth + MBMetrics::buttonGutter, top, rowsWidth - regionWidth,
        MBMetrics::fieldHeight);
    top += MBMetrics::fieldHeight + Layout::selectsToButtons;
    const qreal buttonWidth = (fieldWidth - MBMetrics::buttonGutter) / 2;
    const qreal buttonHeight = m_loginButton->sizeHint().height();
    MBPlaceWidget(m_loginButton, inset, top, buttonWidth, buttonHeight);
    MBPlaceWidget(m_registerButton, inset + buttonWidth + MBMetrics::buttonGutter, top, buttonWidth, buttonHeight);
}

// Must add up the same blocks as viewDidLayout, so a control or gap added there belongs here too.
// The Layout constants contribute 10 + 15 + 22 + 19.5 + 9.5 = 76.
qreal LoginScreenViewController::preferredContentHeight() const
{
    return m_tabBar->sizeHint().height() + Layout::tabToFirstField + m_usernameField->sizeHint().height()
        + Layout::fieldGap + m_passwordField->sizeHint().height() + Layout::forgotRowHeight + MBMetrics::fieldHeight
        + Layout::selectsToButtons + m_loginButton->sizeHint().height() + Layout::bottomPadding;
}

void LoginScreenViewController::focusInitialField()
{
    // A panel that came up meanwhile keeps the keyboard.
    if (!MBModalPanel::covers(m_usernameField))
        m_usernameField->focus();
}

// Each scan stops at the first character that is not trimmed, so a space in front of a line break
// survives: "a", space, line feed, space loses just the last space. A text of nothing but spaces
// gives an empty string, as begin runs up to end.
QString LoginScreenViewController::trimmedAddress(const QString &text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isTrimmed(text.at(begin)))
        ++begin;
    while (end > begin && isTrimmed(text.at(end - 1)))
        --end;
    return text.mid(begin, end - begin);
}

// The username is trimmed, the password is taken as typed because spaces may belong to it. A
// username of spaces therefore counts as empty, a password of spaces does not. On failure the
// toast has been shown already, and the caller just returns.
std::optional<std::pair<QString, QString>> LoginScreenViewController::validatedCredentials()
{
    const QString username = trimmedAddress(m_usernameField->stringValue());
    const QString password = m_passwordField->stringValue();
    if (username.isEmpty() || password.isEmpty()) {
        showToast(MBS(QStringLiteral("menubar.login.empty_credentials"), QStringLiteral("请填写账号和密码")),
            MBToast::Kind::error);
        return std::nullopt;
    }
    return std::pair { username, password };
}

void LoginScreenViewController::submitLogin()
{
    submit(false);
}

void LoginScreenViewController::submitRegister()
{
    submit(true);
}

void LoginScreenViewController::submit(bool isRegister)
{
    // One request at a time: Return in a field is refused like the disabled buttons.
    if (m_busy)
        return;
    const auto credentials = validatedCredentials();
    if (!credentials || !host())
        return;
    // Must come before the start: a QCoro task runs at once up to its first suspension, so a host
    // that answers immediately clears the flag inside startDetached. Raised afterwards, the flag
    // would stay up and lock the form.
    setBusy(true);
    startDetached(runAuth(strongSelf(this), isRegister, credentials->first, credentials->second));
}

// Static, with its parameters by value: the coroutine outlives submit and its locals. The shared
// pointer keeps the controller alive through the wait.
QCoro::Task<void> LoginScreenViewController::runAuth(
    std::shared_ptr<LoginScreenViewController> self, bool isRegister, QString username, QString password)
{
    const QString success = isRegister ? MBS(QStringLiteral("menubar.register.success"), QStringLiteral("注册成功"))
                                       : MBS(QStringLiteral("menubar.login.success"), QStringLiteral("登录成功"));
    MenuBarHost::Message message;
    if (MenuBarHost *host = self->host()) {
        QCoro::Task<MenuBarHost::Message> request
            = isRegister ? host->registerAccount(username, password) : host->login(username, password);
        message = co_await std::move(request);
    }
    // The strong pointer keeps the controller but not its view, which may be destroyed with the
    // popover during the wait. The buttons and the toast's parent would be gone with it.
    if (!self->isAlive())
        co_return;
    // A refusal unlocks the form as well, so the user can correct the fields and try again.
    self->setBusy(false);
    if (message)
        self->showToast(*message, MBToast::Kind::error);
    else
        self->showToast(success, MBToast::Kind::success);
}

// The fields and the quit button stay enabled. Return in a field therefore still reaches submit,
// which is why the flag is kept beside the disabled buttons.
void LoginScreenViewController::setBusy(bool busy)
{
    m_busy = busy;
    m_loginButton->setEnabled(!busy);
    m_registerButton->setEnabled(!busy);
    m_forgotButton->setEnabled(!busy);
}

void LoginScreenViewController::showToast(const QString &text, MBToast::Kind kind)
{
    MBToast::show(text, kind, rootView());
}

void LoginScreenViewController::showPasswordReset()
{
    auto *field = new MBPlainTextField;
    field->setPlaceholder(
        MBS(QStringLiteral("forgot_password_placeholder"), QStringLiteral("请输入注册时使用的真实邮箱")));
    // Starts from the address already typed on the form, which may be empty.
    field->setStringValue(trimmedAddress(m_usernameField->stringValue()));
    auto *panel = new MBModalPanel(MBS(QStringLiteral("forgot_password_title"), QStringLiteral("找回密码")), field,
        MBS(QStringLiteral("forgot_password_submit"), QStringLiteral("提交")),
        MBS(QStringLiteral("message_common_cancel"), QStringLiteral("取消")));
    // The callbacks are stored in the panel and refer to it, its field and the controller. Guarded
    // pointers let them end quietly if one of these has gone.
    QPointer<MBModalPanel> weakPanel(panel);
    QPointer<MBPlainTextField> weakField(field);
    QPointer<LoginScreenViewController> self(this);
    panel->onSecondary = [weakPanel] {
        if (weakPanel)
            weakPanel->dismiss();
    };
    panel->onPrimary = [self, weakPanel, weakField] {
        if (!self || !weakPanel || !weakField)
            return;
        // Trimmed again, as the user may have edited the text. An empty address leaves the panel
        // open for another try.
        const QString email = trimmedAddress(weakField->stringValue());
        if (email.isEmpty()) {
            self->showToast(
                MBS(QStringLiteral("forgot_password_empty"), QStringLiteral("请输入邮箱地址")), MBToast::Kind::error);
            return;
        }
        if (!self->host())
            return;
        // Goes before the start for the same reason as in submit: the task may reach its
        // setBusy(false) before startDetached returns.
        weakPanel->setBusy(true);
        startDetached(runPasswordReset(self->strongSelf(self.data()), weakPanel, email));
    };
    panel->present(rootView());
}

// Holds the controller strongly but the panel weakly, since the user may cancel during the wait.
// The request is then not withdrawn, and its outcome is still shown.
QCoro::Task<void> LoginScreenViewController::runPasswordReset(
    std::shared_ptr<LoginScreenViewController> self, QPointer<MBModalPanel> panel, QString email)
{
    MenuBarHost::Message message;
    if (MenuBarHost *host = self->host())
        message = co_await host->requestPasswordReset(email);
    if (panel) {
        panel->setBusy(false);
        panel->dismiss();
    }
    // The outcome follows the panel's dismissal on the next turn of the event loop.
    QMetaObject::invokeMethod(
        self.get(),
        [self, message] {
            // The queued call holds the controller itself, but the view can be destroyed before
            // its turn comes, so this is tested here and not before queuing.
            if (!self->isAlive())
                return;
            if (message)
                self->showToast(*message, MBToast::Kind::error);
            else
                self->showToast(MBS(QStringLiteral("forgot_password_success"),
                                    QStringLiteral("密码重置链接已发送到您的邮箱，请查收")),
                    MBToast::Kind::success);
        },
        Qt::QueuedConnection);
}

// Despite its name this is also what a click on the quit button runs.
void LoginScreenViewController::performQuitForPreview()
{
    if (MenuBarHost *host = this->host())
        host->quit();
}

// Without credentials the fields stay as they are. The log line carries the account but not the
// password.
void LoginScreenViewController::prefillCredentialsFromEnvIfAvailable()
{
    const std::optional<EnvConfig::Credentials> credentials = EnvConfig::loadCredentials();
    if (!credentials)
        return;
    m_usernameField->setStringValue(credentials->account);
    m_passwordField->setStringValue(credentials->password);
    VLOG(QStringLiteral("[MenuBar] 已从 .env 预填登录账号 ") + credentials->account);
}

void LoginScreenViewController::runLoginDiagnostic()
{
    // No account or password is built in: the test login takes the developer credentials file's.
    const std::optional<EnvConfig::Credentials> credentials = EnvConfig::loadCredentials();
    if (!credentials) {
        VLOG(QStringLiteral("[MenuBar] 测试登录需要开发者凭据文件（VERDANE_ENV_FILE），未发起登录"));
        return;
    }
    // Goes through the fields because submitLogin reads them back, so the test login gets the same
    // checks, busy lock and toasts. During a running request the fields are overwritten, but no
    // second login starts.
    m_usernameField->setStringValue(credentials->account);
    m_passwordField->setStringValue(credentials->password);
    submitLogin();
}
