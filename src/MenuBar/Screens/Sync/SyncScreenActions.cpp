// The sync screen's actions: transfers, the more-menu with its confirmations, the issue report and
// the one-time request for the bookmark file.

#include "SyncScreenViewController.h"

#include "MenuBar/Components/MBButton.h"
#include "MenuBar/Components/MBModalPanel.h"
#include "MenuBar/Components/MBTextAreaField.h"
#include "MenuBar/Components/MBToast.h"
#include "MenuBar/DesignSystem/MBColor.h"
#include "MenuBar/DesignSystem/MBFont.h"
#include "MenuBar/DesignSystem/MBLocalization.h"
#include "MenuBar/DesignSystem/MBMetrics.h"
#include "MenuBar/Shell/MenuBarMode.h"

#include <QLabel>
#include <QVBoxLayout>

namespace {

// The label is returned without a parent, so the caller has to put it in a layout or give it one.
// Plain text keeps markup in a message from being interpreted.
QLabel *makeWrappingLabel(const QString &text, const QFont &font, const QColor &color, Qt::Alignment alignment)
{
    auto *label = new QLabel;
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setWordWrap(true);
    label->setFont(font);
    label->setAlignment(alignment);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    return label;
}

QLabel *makePanelBody(const QString &text)
{
    return makeWrappingLabel(text, MBFont::formLabel(), MBColor::formText(), Qt::AlignLeft | Qt::AlignTop);
}

QString cancelTitle()
{
    return MBS(QStringLiteral("message_common_cancel"), QStringLiteral("取消"));
}

void showError(const QString &text, QWidget *host)
{
    MBToast::show(text, MBToast::Kind::error, host);
}

// Gate card geometry.
constexpr qreal gateTitleTop = 72;
constexpr qreal gateTitleToBody = 10;
// Taken off both sides of the popover width when bookmarkGateMinimumHeight measures the wrapped
// body.
constexpr qreal gateBodyInsetH = 30;
constexpr qreal gateBodyToButton = 20;
constexpr qreal gateBottomMin = 24;

} // namespace

// Starts the transfer and returns without waiting; runSync reports the outcome.
void SyncScreenViewController::performSync(bool isUpload)
{
    if (host())
        startDetached(runSync(strongSelf(this), isUpload));
}

// The shared pointer is taken by value, so the coroutine's frame holds the controller across the
// wait. The same holds for the other run... coroutines here.
QCoro::Task<void> SyncScreenViewController::runSync(std::shared_ptr<SyncScreenViewController> self, bool isUpload)
{
    MenuBarHost *host = self->host();
    if (!host)
        co_return;
    QCoro::Task<MenuBarHost::Message> transfer = isUpload ? host->uploadToCloud() : host->downloadFromCloud();
    const MenuBarHost::Message message = co_await std::move(transfer);
    // A message that is set is an error text; an unset one means success and shows nothing here.
    // isAlive is asked after the wait and before rootView is used, because the screen may have
    // gone in the meantime.
    if (message && self->isAlive())
        showError(*message, self->rootView());
}

void SyncScreenViewController::handleMoreMenuItem(MoreMenuItem item)
{
    // There is no default case, so a compiler can warn when a new menu item is left unhandled.
    switch (item) {
    case MoreMenuItem::destroyAccount:
        confirmDestroyAccount();
        return;
    case MoreMenuItem::review:
        if (MenuBarHost *host = this->host())
            host->openStoreReviewPage();
        return;
    case MoreMenuItem::help:
        if (MenuBarHost *host = this->host())
            host->openWebsite();
        return;
    case MoreMenuItem::reportIssue:
        presentReportIssue();
        return;
    case MoreMenuItem::logout:
        confirmLogout();
        return;
    }
}

// Shared by the account deletion and logout questions. The panel is dismissed before onConfirm
// runs, so onConfirm cannot count on it for showing anything. It is called without a test and must
// not be empty.
void SyncScreenViewController::presentConfirmation(
    const QString &title, const QString &body, const QString &primaryTitle, std::function<void()> onConfirm)
{
    auto *panel = new MBModalPanel(title, makePanelBody(body), primaryTitle, cancelTitle());
    QPointer<MBModalPanel> weakPanel(panel);
    panel->onSecondary = [weakPanel] {
        if (weakPanel)
            weakPanel->dismiss();
    };
    panel->onPrimary = [weakPanel, onConfirm = std::move(onConfirm)] {
        if (weakPanel)
            weakPanel->dismiss();
        onConfirm();
    };
    panel->present(rootView());
}

void SyncScreenViewController::confirmDestroyAccount()
{
    const QString body = MBS(QStringLiteral("menubar.destroy.body"),
        QStringLiteral("注销账号将删除该账号的所有信息和数据，且无法恢复。\n\n此操作不可撤销。"));
    QPointer<SyncScreenViewController> self(this);
    presentConfirmation(MBS(QStringLiteral("menubar.destroy.title"), QStringLiteral("确定注销账号？")), body,
        MBS(QStringLiteral("menubar.destroy.confirm"), QStringLiteral("确认注销")), [self] {
            // Checked at the click and not when the panel opens, since the controller or its host
            // may have gone while the question stood on the screen.
            if (!self || !self->host())
                return;
            // Taken now: a successful deletion replaces this screen before the answer comes.
            QPointer<QWidget> toastHost = self->toastHostAboveScreenSwap();
            startDetached(runDestroyAccount(self->strongSelf(self.data()), toastHost));
        });
}

// The two outcomes are shown in different places. A failure leaves this screen in use, so its
// error goes on rootView if the screen is still alive. A success does not ask isAlive, because the
// screen is expected to be replaced by then; it uses the host widget picked beforehand and shows
// nothing if that has been destroyed.
QCoro::Task<void> SyncScreenViewController::runDestroyAccount(
    std::shared_ptr<SyncScreenViewController> self, QPointer<QWidget> toastHost)
{
    MenuBarHost *host = self->host();
    if (!host)
        co_return;
    const MenuBarHost::Message message = co_await host->destroyAccount();
    if (message) {
        if (self->isAlive())
            showError(*message, self->rootView());
    } else if (toastHost) {
        MBToast::show(
            MBS(QStringLiteral("message_destroy_suc"), QStringLiteral("注销成功")), MBToast::Kind::success, toastHost);
    }
}

QWidget *SyncScreenViewController::toastHostAboveScreenSwap() const
{
    // The parent stays when this screen's view is swapped for another, so a toast on it survives
    // the change. A view without a parent has to serve itself.
    QWidget *view = rootView();
    return view->parentWidget() ? view->parentWidget() : view;
}

void SyncScreenViewController::confirmLogout()
{
    const QString body = MBS(QStringLiteral("menubar.logout.body"),
        QStringLiteral("退出后应用会关闭。登录信息与已选择的 Safari "
                       "书签文件授权都会保留，下次打开无需重新登录，也不用重新选择文件。"));
    QPointer<SyncScreenViewController> self(this);
    presentConfirmation(MBS(QStringLiteral("menubar.exit.title"), QStringLiteral("确定要退出吗？")), body,
        MBS(QStringLiteral("menubar.exit"), QStringLiteral("退出")), [self] {
            if (self && self->host())
                self->host()->logout();
        });
}

// Unlike a confirmation, this panel stays open after the primary button: empty text leaves it as
// it was, and otherwise it turns busy until runReport dismisses it or, after a failure, makes it
// usable again.
void SyncScreenViewController::presentReportIssue()
{
    auto *body = new QWidget;
    auto *layout = new QVBoxLayout(body);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    layout->addWidget(makePanelBody(MBS(QStringLiteral("menubar.report.body"),
        QStringLiteral("请描述你遇到的问题，我们会连同本地运行日志一起上报，方便定位原因。"))));
    auto *textArea = new MBTextAreaField;
    textArea->setPlaceholder(
        MBS(QStringLiteral("menubar.report.placeholder"), QStringLiteral("例如：点了同步以后一直停在「正在同步」")));
    layout->addWidget(textArea);
    auto *panel = new MBModalPanel(MBS(QStringLiteral("menubar.report.title"), QStringLiteral("上报异常")), body,
        MBS(QStringLiteral("message_common_confirm"), QStringLiteral("确定")), cancelTitle());
    QPointer<MBModalPanel> weakPanel(panel);
    QPointer<MBTextAreaField> weakText(textArea);
    QPointer<SyncScreenViewController> self(this);
    // Set once the user closed the panel; a report still under way then answers on the screen.
    const auto closed = std::make_shared<bool>(false);
    // The flag is shared with runReport, so the coroutine sees a cancel that comes after the
    // report was sent. The cancel does not stop the report itself.
    panel->onSecondary = [weakPanel, closed] {
        *closed = true;
        if (weakPanel)
            weakPanel->dismiss();
    };
    panel->onPrimary = [self, weakPanel, weakText, closed] {
        if (!self || !weakPanel || !weakText)
            return;
        // Trimming makes a text of only spaces or line breaks count as empty.
        const QString text = weakText->stringValue().trimmed();
        if (text.isEmpty()) {
            showError(MBS(QStringLiteral("menubar.report.empty"), QStringLiteral("请先描述你遇到的问题")), weakPanel);
            return;
        }
        if (!self->host())
            return;
        // Busy has to be set before the coroutine starts: it runs at once up to its first wait and
        // could already have failed and cleared the state, which setting it afterwards would undo
        // for good.
        weakPanel->setBusy(true, MBS(QStringLiteral("menubar.report.uploading"), QStringLiteral("上报中…")));
        startDetached(runReport(self->strongSelf(self.data()), weakPanel, closed, text));
    };
    panel->present(rootView());
}

// All arguments are taken by value, because the button callback that passes them has returned long
// before the answer comes.
QCoro::Task<void> SyncScreenViewController::runReport(std::shared_ptr<SyncScreenViewController> self,
    QPointer<MBModalPanel> panel, std::shared_ptr<bool> closed, QString text)
{
    MenuBarHost *host = self->host();
    if (!host)
        co_return;
    const MenuBarHost::Message message = co_await host->reportIssue(text);
    // Success closes the panel if it still exists, and the thanks appear on the screen, even when
    // the user had cancelled the panel before.
    if (!message) {
        if (panel)
            panel->dismiss();
        if (self->isAlive())
            MBToast::show(MBS(QStringLiteral("menubar.report.success"), QStringLiteral("上报成功，感谢反馈")),
                MBToast::Kind::success, self->rootView());
        co_return;
    }
    // A panel closed meanwhile (a click beside it): the failure shows on the screen instead.
    if (panel && !*closed) {
        // Leaving the busy state first lets the user send again; the typed text is not cleared.
        panel->setBusy(false);
        showError(*message, panel);
    } else if (self->isAlive()) {
        showError(*message, self->rootView());
    }
}

// Asks at most once per controller, and only for a logged-in user whose host has no access to the
// file yet. Skipped calls leave the flag unset, so a later call, such as one after login, can
// still ask.
void SyncScreenViewController::requestBookmarkFileIfNeeded(bool isLoggedIn)
{
    MenuBarHost *host = this->host();
    if (!isLoggedIn || !host || host->hasBookmarkAccess() || m_didRequestBookmarkFile)
        return;
    // An export run takes its picture and quits: it never waits on the open panel.
    if (MenuBarMode::exportPath())
        return;
    // Set before the coroutine starts, so a second call while the file panel is open does not
    // start another request.
    m_didRequestBookmarkFile = true;
    startDetached(runChooseBookmarkFile(strongSelf(this)));
}

// Ignores the once-only flag, so the gate's button works again after the automatic request has
// been made.
void SyncScreenViewController::handleChooseBookmarkFile()
{
    if (host())
        startDetached(runChooseBookmarkFile(strongSelf(this)));
}

QCoro::Task<void> SyncScreenViewController::runChooseBookmarkFile(std::shared_ptr<SyncScreenViewController> self)
{
    MenuBarHost *host = self->host();
    if (!host)
        co_return;
    const MenuBarHost::Message message = co_await host->chooseBookmarkFile();
    if (!self->isAlive())
        co_return;
    if (message) {
        showError(*message, self->rootView());
        co_return;
    }
    // The status is drawn again from the host's present state, now that the file has been chosen,
    // before the success toast appears.
    self->renderSyncStatus(self->hostState());
    MBToast::show(MBS(QStringLiteral("menubar.file.authorized"), QStringLiteral("书签文件已授权")),
        MBToast::Kind::success, self->rootView());
}

// Builds the gate's widgets but gives them no layout or position. The object names set here are
// how bookmarkGateMinimumHeight finds them, so they have to be changed in both places together.
QWidget *SyncScreenViewController::makeBookmarkGate()
{
    auto *gate = new QWidget(m_contentContainer);
    gate->setAutoFillBackground(true);
    QPalette palette = gate->palette();
    palette.setColor(QPalette::Window, MBColor::background());
    gate->setPalette(palette);
    QLabel *title = makeWrappingLabel(
        MBS(QStringLiteral("menubar.file.prompt.title"), QStringLiteral("请先选择 Safari 书签文件")),
        MBFont::homeSectionTitle(), MBColor::primaryText(), Qt::AlignHCenter);
    // Without wrapping the title is one line, unless its text has breaks, and its sizeHint alone
    // gives the height.
    title->setWordWrap(false);
    title->setObjectName(QStringLiteral("title"));
    QLabel *body = makeWrappingLabel(
        MBS(QStringLiteral("menubar.file.prompt.body"),
            QStringLiteral("同步与统计都需要读取 Safari 的 Bookmarks.plist。授权后会被记住，无需重复选择。")),
        MBFont::homeCaption(), MBColor::homeMutedText(), Qt::AlignHCenter);
    body->setObjectName(QStringLiteral("body"));
    auto *button = new MBButton(
        MBS(QStringLiteral("menubar.file.choose"), QStringLiteral("选择书签文件")), MBButton::Style::primary);
    button->setObjectName(QStringLiteral("button"));
    // The children get their parent while the gate is still hidden; a child added to a visible
    // widget would stay hidden until shown.
    for (QWidget *child : std::initializer_list<QWidget *> { title, body, button })
        child->setParent(gate);
    QPointer<SyncScreenViewController> self(this);
    // With the gate as context the connection ends when the gate is destroyed; the controller is
    // tested separately.
    QObject::connect(button, &QAbstractButton::clicked, gate, [self] {
        if (self)
            self->handleChooseBookmarkFile();
    });
    return gate;
}

qreal SyncScreenViewController::bookmarkGateMinimumHeight() const
{
    // Without a gate there is nothing to make room for.
    if (!m_bookmarkGate)
        return 0;
    const auto *title = m_bookmarkGate->findChild<QLabel *>(QStringLiteral("title"));
    const auto *body = m_bookmarkGate->findChild<QLabel *>(QStringLiteral("body"));
    const auto *button = m_bookmarkGate->findChild<QWidget *>(QStringLiteral("button"));
    const int bodyWidth = int(MBMetrics::popoverWidth - 2 * gateBodyInsetH);
    // The fixed distances make 72 + 10 + 20 + 24 = 126; the title, the wrapped body and the button
    // add their own heights. The body is measured at the popover width less 30 on both sides,
    // since its number of lines depends on it.
    return gateTitleTop + title->sizeHint().height() + gateTitleToBody + body->heightForWidth(bodyWidth)
        + gateBodyToButton + button->sizeHint().height() + gateBottomMin;
}
