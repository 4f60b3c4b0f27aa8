/*
 * Couples a column of sub-tabs to three stacked panes, of which the one for m_selectedScope is
 * visible. Loading the view wires the callbacks, renders the host's state and then selects a
 * scope. A change of scope or state runs viewDidLayout and then reportHeightChange, whose listener
 * is expected to ask for the new height itself. Requests from the panes become detached coroutines
 * that share ownership of the controller, wait for the host and check isAlive before they touch a
 * widget.
 */
#include "SettingsScreenViewController.h"

#include "Logger.h"
#include "MenuBar/Components/MBToast.h"
#include "MenuBar/DesignSystem/MBFlip.h"
#include "MenuBar/DesignSystem/MBLocalization.h"
#include "MenuBar/DesignSystem/MBMetrics.h"
#include "RecoverPane.h"
#include "SettingsSubTabBar.h"
#include "SuggestPane.h"
#include "SyncOptionPane.h"

#include <QTimer>

#include <cmath>
#include <limits>

namespace {
namespace Layout {
constexpr qreal pagePaddingH = MBMetrics::pagePaddingH;
constexpr qreal pagePaddingTop = 10;
constexpr qreal pagePaddingRight = 10;
constexpr qreal tabsToContent = 15;
constexpr qreal tabColumnWidth = 150;
constexpr qreal pagePaddingBottom = 10;
// Overflow of up to half a unit is still logged as a number but raises no warning line.
constexpr qreal overflowTolerance = 0.5;
} // namespace Layout

using Scope = SettingsScreenViewController::Scope;
// The order has to match the numeric values of Scope, because runSubTabSwitchRepro_sub uses a raw
// value as an index into this list.
const QList<Scope> kAllScopes { Scope::syncOption, Scope::recover, Scope::suggest };
// Scopes that have a pane but no sub-tab.
const QList<Scope> kHiddenScopes { Scope::syncOption };

// The position in the returned list is the tab index: with syncOption hidden, tab 0 is recover and
// tab 1 is suggest.
QList<Scope> userVisibleScopes()
{
    QList<Scope> scopes;
    for (const Scope scope : kAllScopes)
        if (!kHiddenScopes.contains(scope))
            scopes.append(scope);
    return scopes;
}

QString fmt(qreal value) { return QString::number(value, 'f', 1); }

// A frame as "(x, y, w, h)", with y counted up from the bottom of the view's parent.
QString frameText(const QWidget *view)
{
    // A child at y 10 and 40 high in a parent 300 high reads y 250. A view without a parent is
    // measured against its own height.
    const qreal height = view->parentWidget() ? view->parentWidget()->height() : view->height();
    const QRectF up = MBFlip::rect(QRectF(view->geometry()), height);
    return QStringLiteral("(%1, %2, %3, %4)").arg(fmt(up.x()), fmt(up.y()), fmt(up.width()), fmt(up.height()));
}
} // namespace

// Members are initialised in the order the class declares them, so the container exists before the
// panes that take it as parent. The tab bar starts as null because it needs m_visibleScopes, which
// is declared after it, and is created in the body.
SettingsScreenViewController::SettingsScreenViewController(MenuBarHost *host)
    : MBScreenController(host)
    , m_subTabBar(nullptr)
    , m_contentContainer(new QWidget(rootView()))
    , m_syncOptionPane(new SyncOptionPane(host, m_contentContainer))
    , m_recoverPane(new RecoverPane(m_contentContainer))
    , m_suggestPane(new SuggestPane(m_contentContainer))
    , m_visibleScopes(userVisibleScopes())
{
    QList<MBTabItem> items;
    // Tabs are added in the order of m_visibleScopes, so a tab index can be used directly as an
    // index into that list.
    for (const Scope scope : std::as_const(m_visibleScopes))
        items.append(MBTabItem { title(scope), QString() });
    m_subTabBar = new SettingsSubTabBar(items, rootView());
}

QString SettingsScreenViewController::title(Scope scope)
{
    switch (scope) {
    case Scope::syncOption:
        return MBS(QStringLiteral("sync_option"), QStringLiteral("配置"));
    case Scope::recover:
        return MBS(QStringLiteral("recover"), QStringLiteral("时间机器"));
    case Scope::suggest:
        return MBS(QStringLiteral("suggest"), QStringLiteral("反馈"));
    }
    // Reached only by a value outside the enum, which gets an empty title.
    return {};
}

// Fixed names for the log, independent of the interface language, unlike title().
QString SettingsScreenViewController::toString(Scope scope)
{
    switch (scope) {
    case Scope::syncOption:
        return QStringLiteral("syncOption");
    case Scope::recover:
        return QStringLiteral("recover");
    case Scope::suggest:
        return QStringLiteral("suggest");
    }
    return {};
}

void SettingsScreenViewController::viewDidLoad()
{
    // Wired before the steps below, so a height report or request that they raise already finds
    // its handler.
    bindActions();
    m_syncOptionPane->applyLocalizedText();
    m_recoverPane->applyLocalizedText();
    m_suggestPane->applyLocalizedText();
    applyState(hostState());
    // The first visible scope is recover, so opening the screen also fetches the history if it is
    // still idle.
    selectScope(m_visibleScopes.isEmpty() ? Scope::recover : m_visibleScopes.first(), false);
}

// The panes and the tab bar store these callbacks, so each one captures a QPointer instead of a
// bare this. It turns null when the controller is destroyed, and the callback then does nothing.
void SettingsScreenViewController::bindActions()
{
    QPointer<SettingsScreenViewController> self(this);
    // The bar has already marked its item when it calls this. selectScope marks it again with
    // notify false; passing true would call onSelect again and recurse without end.
    m_subTabBar->onSelect = [self](int index) {
        if (self && index >= 0 && index < self->m_visibleScopes.size())
            self->selectScope(self->m_visibleScopes.at(index), false);
    };
    const auto report = [self] {
        if (self)
            self->reportHeightChange();
    };
    m_syncOptionPane->onPreferredHeightChange = report;
    m_recoverPane->onPreferredHeightChange = report;
    m_suggestPane->onPreferredHeightChange = report;
    m_recoverPane->onRetry = [self] {
        if (self)
            self->loadRecoverHistory();
    };
    m_recoverPane->onSelectRecord = [self](const MBHistoryRecord &record) {
        if (!self)
            return;
        // Selecting a record may change how much the pane shows, so the height is reported even
        // though neither scope nor state has changed.
        self->m_recoverPane->setSelectedTimeKey(record.timeKey());
        self->reportHeightChange();
    };
    m_recoverPane->onRestore = [self](const MBHistoryRecord &record) {
        if (self)
            self->performRecover(record);
    };
    m_recoverPane->onTogglePermanent = [self](const MBHistoryRecord &record) {
        if (self)
            self->performPermanent(record);
    };
    m_suggestPane->onSubmit = [self](const QString &text) {
        if (self)
            self->submitSuggestion(text);
    };
}

// Updates that arrive before the view is loaded are dropped. Nothing is lost by that, because
// viewDidLoad reads the current state from hostState().
void SettingsScreenViewController::startObservingHost()
{
    QPointer<SettingsScreenViewController> self(this);
    observeHost([self](const AppState &state) {
        if (self && self->isViewLoaded())
            self->applyState(state);
    });
}

void SettingsScreenViewController::applyState(const AppState &state)
{
    // The pane gets its new content before the layout, which measures it, and the report comes
    // last, once the sizes are settled.
    m_recoverPane->apply(state.recover);
    viewDidLayout();
    reportHeightChange();
}

// Shows the pane of the scope, lays out again and reports the height. The scope is stored first
// because currentPane(), and through it the layout, depends on it.
void SettingsScreenViewController::selectScope(Scope scope, bool notify)
{
    m_selectedScope = scope;
    // A hidden scope has no index here. Its pane is still shown, while the tab bar keeps the mark
    // it had.
    if (const qsizetype index = m_visibleScopes.indexOf(scope); index >= 0)
        m_subTabBar->select(int(index), notify);
    m_syncOptionPane->setVisible(scope == Scope::syncOption);
    m_recoverPane->setVisible(scope == Scope::recover);
    m_suggestPane->setVisible(scope == Scope::suggest);
    viewDidLayout();
    // Only an idle history is fetched on selection. Once loadState has moved on, coming back to
    // the tab starts no new request; a retry goes through the pane's onRetry.
    if (scope == Scope::recover && host() && host()->state().recover.loadState == MBRecoverLoadState::idle)
        loadRecoverHistory();
    reportHeightChange();
}

// Carries no value: the listener reads preferredContentHeight() when it wants the number. Without
// a listener nothing happens.
void SettingsScreenViewController::reportHeightChange()
{
    if (onPreferredHeightChange)
        onPreferredHeightChange();
}

MBContentHeightReporting *SettingsScreenViewController::currentPane() const
{
    switch (m_selectedScope) {
    case Scope::syncOption:
        return m_syncOptionPane;
    case Scope::recover:
        return m_recoverPane;
    case Scope::suggest:
        return m_suggestPane;
    }
    return m_recoverPane;
}

// A pane is both a QWidget and an MBContentHeightReporting, two unrelated bases, so getting from
// one to the other takes a dynamic_cast.
QWidget *SettingsScreenViewController::currentPaneView() const { return dynamic_cast<QWidget *>(currentPane()); }

// The column is as wide as its widest item but at most 150. A hint of 80 gives 80, while a hint of
// 200 gives 150 and leaves the longer titles to wrap.
qreal SettingsScreenViewController::tabColumnWidth() const
{
    return std::min<qreal>(m_subTabBar->sizeHint().width(), Layout::tabColumnWidth);
}

// Works in two passes, since a pane's height depends on its width: all panes first get their
// width, and only then are they asked for their heights. Hidden panes are sized too, so they are
// ready when their scope is selected.
void SettingsScreenViewController::viewDidLayout()
{
    const qreal column = tabColumnWidth();
    m_subTabBar->setGeometry(QRectF(Layout::pagePaddingH, Layout::pagePaddingTop, column,
        m_subTabBar->preferredContentHeight()).toRect());
    // With a column of 80, the panes start at pagePaddingH + 95 and their width is popoverWidth
    // less that start and less 10 on the right.
    const qreal left = Layout::pagePaddingH + column + Layout::tabsToContent;
    const qreal width = MBMetrics::popoverWidth - left - Layout::pagePaddingRight;
    // Panes measure themselves at the width they really get.
    for (QWidget *pane : { static_cast<QWidget *>(m_syncOptionPane), static_cast<QWidget *>(m_recoverPane),
             static_cast<QWidget *>(m_suggestPane) })
        pane->resize(int(width), pane->height());
    // Must follow the resize above; read earlier, it would be the height for the previous width.
    const qreal paneHeight = currentPane()->preferredContentHeight();
    for (QWidget *pane : { static_cast<QWidget *>(m_syncOptionPane), static_cast<QWidget *>(m_recoverPane),
             static_cast<QWidget *>(m_suggestPane) })
        pane->setGeometry(0, 0, int(width), int(std::ceil(dynamic_cast<MBContentHeightReporting *>(pane)->preferredContentHeight())));
    // The taller of the two sets the page: a pane of 225 beside two tabs of 40 gives 10 + 225 + 10
    // = 245. The container below still takes the pane's own height.
    const qreal content = std::max(paneHeight, m_subTabBar->preferredContentHeight());
    m_contentContainer->setGeometry(QRectF(left, Layout::pagePaddingTop, width, paneHeight).toRect());
    rootView()->resize(int(MBMetrics::popoverWidth),
        int(std::ceil(Layout::pagePaddingTop + content + Layout::pagePaddingBottom)));
}

// Asking for the height loads the view and lays it out, hence the const_cast. Without the layout,
// the panes would answer for whatever width they had before.
qreal SettingsScreenViewController::preferredContentHeight() const
{
    auto *self = const_cast<SettingsScreenViewController *>(this);
    self->view();
    self->viewDidLayout();
    return Layout::pagePaddingTop + std::max(currentPane()->preferredContentHeight(), m_subTabBar->preferredContentHeight())
        + Layout::pagePaddingBottom;
}

// Counts overlapping requests: a load and a restore together go 1, 2, then 1 when the first ends,
// and the pane is freed only at 0. The lower bound keeps a surplus false from making the count
// negative.
void SettingsScreenViewController::setRecoverBusy(bool busy)
{
    m_recoverRequests = std::max(0, m_recoverRequests + (busy ? 1 : -1));
    m_recoverPane->setBusy(m_recoverRequests > 0);
}

// Waits for one history request and shows its outcome. The parameters are taken by value so that
// they live in the coroutine's frame, since the caller has returned long before a suspended
// operation resumes.
QCoro::Task<void> SettingsScreenViewController::runRecoverOperation(
    std::shared_ptr<SettingsScreenViewController> self, QCoro::Task<MenuBarHost::Message> operation, QString successText)
{
    const MenuBarHost::Message message = co_await std::move(operation);
    // The controller may have been closed during the wait, in which case neither the panes nor the
    // root view may be touched.
    if (!self->isAlive())
        co_return;
    self->setRecoverBusy(false);
    // A message that holds a value is an error text. An empty successText means success stays
    // silent, as it does for loading the history.
    if (message)
        MBToast::show(*message, MBToast::Kind::error, self->rootView());
    else if (!successText.isEmpty())
        MBToast::show(successText, MBToast::Kind::success, self->rootView());
}

void SettingsScreenViewController::loadRecoverHistory()
{
    MenuBarHost *host = this->host();
    if (!host)
        return;
    // Raised before the operation starts, because a QCoro task runs at once up to its first
    // suspension. If it finished right away, its false would be clamped at 0 and a later true
    // would leave the pane busy for good.
    setRecoverBusy(true);
    startDetached(runRecoverOperation(strongSelf(this), host->loadRecoverHistory(), QString()));
}

void SettingsScreenViewController::performRecover(const MBHistoryRecord &record)
{
    MenuBarHost *host = this->host();
    if (!host)
        return;
    setRecoverBusy(true);
    startDetached(runRecoverOperation(strongSelf(this), host->recoverHistory(record),
        MBS(QStringLiteral("message_recover_success"), QStringLiteral("已恢复到所选版本"))));
}

// Flips the saved mark of a version: a saved one is released, any other is kept.
void SettingsScreenViewController::performPermanent(const MBHistoryRecord &record)
{
    MenuBarHost *host = this->host();
    if (!host)
        return;
    // Fixed before the request goes out, so that the request and the success text speak of the
    // same direction.
    const bool save = !record.isSaved();
    // An empty tag counts as none: the version goes out under the default label.
    const QString tag = record.tag && !record.tag->isEmpty() ? *record.tag
                                                            : MBS(QStringLiteral("time_machine_saved_short"), QStringLiteral("已保存"));
    setRecoverBusy(true);
    startDetached(runRecoverOperation(strongSelf(this), host->setRecoverPermanent(record, tag, save),
        save ? MBS(QStringLiteral("time_machine_save_success"), QStringLiteral("版本已保存"))
             : MBS(QStringLiteral("time_machine_cancel_save_success"), QStringLiteral("已取消保存"))));
}

void SettingsScreenViewController::submitSuggestion(const QString &text)
{
    if (!host())
        return;
    // Set before the coroutine starts, since one that ends without suspending clears the flag
    // within the next call.
    m_suggestPane->setBusy(true);
    startDetached(runSuggestion(strongSelf(this), text));
}

// Takes the text by value: the reference that submitSuggestion receives points to a local of
// SuggestPane::handleSubmit, which is gone after the first suspension.
QCoro::Task<void> SettingsScreenViewController::runSuggestion(std::shared_ptr<SettingsScreenViewController> self, QString text)
{
    MenuBarHost *host = self->host();
    const MenuBarHost::Message message = host ? co_await host->submitSuggestion(text) : MenuBarHost::Message();
    if (!self->isAlive())
        co_return;
    self->m_suggestPane->setBusy(false);
    // On an error the input is left as it is, so the user can send the same text again.
    if (message) {
        MBToast::show(*message, MBToast::Kind::error, self->rootView());
        co_return;
    }
    self->m_suggestPane->clearInput();
    MBToast::show(MBS(QStringLiteral("menubar.suggest.success"), QStringLiteral("反馈已提交，感谢你的建议")),
        MBToast::Kind::success, self->rootView());
}

void SettingsScreenViewController::selectRecoverForPreview() { selectScope(Scope::recover, false); }

// Runs a step later on this controller. The timer's lambda holds a strong reference, and the root
// view as context object cancels the timer if that view is destroyed first.
void SettingsScreenViewController::after(Timing::Ms delay, std::function<void(SettingsScreenViewController &)> step)
{
    std::shared_ptr<SettingsScreenViewController> self = strongSelf(this);
    QTimer::singleShot(Timing::scaled(delay), rootView(), [self, step] {
        if (self->isAlive())
            step(*self);
    });
}

// All three timers start now with delays of one, two and three steps, so they fire one after
// another. The run ends on syncOption, which has no tab, so the bar still marks suggest at the
// end.
void SettingsScreenViewController::runSubTabSwitchRepro()
{
    after(Timing::kSubTabReproStep, [](SettingsScreenViewController &screen) {
        VLOG(QStringLiteral("[SubTabRepro] → 反馈"));
        screen.selectScope(Scope::suggest, false);
    });
    after(2 * Timing::kSubTabReproStep, [](SettingsScreenViewController &screen) {
        VLOG(QStringLiteral("[SubTabRepro] → 配置"));
        screen.selectScope(Scope::syncOption, false);
    });
    after(3 * Timing::kSubTabReproStep, [](SettingsScreenViewController &screen) {
        screen.viewDidLayout();
        VLOG(QStringLiteral("[SubTabRepro] 终态 view=") + frameText(screen.rootView()) + QStringLiteral(" container=")
            + frameText(screen.m_contentContainer) + QStringLiteral(" pane=") + frameText(screen.m_syncOptionPane)
            + QStringLiteral(" pref=") + fmt(screen.preferredContentHeight()));
    });
}

void SettingsScreenViewController::runSubTabSwitchRepro_sub(int rawValue)
{
    // 0, 1 and 2 give syncOption, recover and suggest; -1 or 3 falls back to recover.
    const bool known = rawValue >= 0 && rawValue < kAllScopes.size();
    selectScope(known ? kAllScopes.at(rawValue) : Scope::recover, false);
}

void SettingsScreenViewController::performStrategySelectionForPreview(BookmarkSyncPreference preference, bool confirmed)
{
    MenuBarHost *host = this->host();
    VLOG(QStringLiteral("[MenuBar][预览] 当前下载策略 = ")
        + (host ? host->syncStrategy().displayName() : QStringLiteral("nil"))
        + QStringLiteral("（UserDefaults 无显式值时应为「忽略 iCloud(完全覆盖)」）"));
    m_syncOptionPane->performStrategySelectionForPreview(preference, confirmed);
}

// In a view 100 high, a child at y -5 and 120 high spans -15 to 105 counted upwards, which gives 5
// above and 15 below. Content that fits gives zeros.
std::pair<qreal, qreal> SettingsScreenViewController::contentOverflow(QWidget *view)
{
    // Starting values that the first visible widget replaces. If they are still crossed after the
    // walk, there was nothing to measure.
    qreal minY = std::numeric_limits<double>::max();
    qreal maxY = -std::numeric_limits<double>::max();
    // Frames with y counted up, offsets summed down the tree.
    const std::function<void(QWidget *, qreal)> walk = [&](QWidget *parent, qreal offset) {
        for (QObject *child : parent->children()) {
            auto *widget = qobject_cast<QWidget *>(child);
            // isHidden() asks whether the widget itself was hidden, not whether it is on screen,
            // so the measurement also works while the window is closed. The subtree of a skipped
            // widget is skipped with it.
            if (!widget || widget->isWindow() || widget->isHidden())
                continue;
            const QRectF up = MBFlip::rect(QRectF(widget->geometry()), parent->height());
            // A widget 20 above the bottom of the view with a child 5 above its own bottom puts
            // that child at 25.
            const qreal y = offset + up.y();
            minY = std::min(minY, y);
            maxY = std::max(maxY, y + up.height());
            walk(widget, y);
        }
    };
    walk(view, 0);
    if (minY > maxY)
        return { 0, 0 };
    return { std::max<qreal>(0, maxY - view->height()), std::max<qreal>(0, -minY) };
}

void SettingsScreenViewController::logLayoutDiagnostics(const QString &tag)
{
    // Loads the view if need be, before its panes are measured.
    QWidget *root = view();
    viewDidLayout();
    const qreal pref = preferredContentHeight();
    QWidget *paneView = currentPaneView();
    const auto [top, bottom] = contentOverflow(paneView);
    VLOG(QStringLiteral("[D] ") + tag + QStringLiteral(" settings.view=") + fmt(root->height()) + QStringLiteral(" pref=")
        + fmt(pref) + QStringLiteral(" container=") + fmt(m_contentContainer->height()) + QStringLiteral(" pane=")
        + fmt(paneView->height()) + QStringLiteral(" panePref=") + fmt(currentPane()->preferredContentHeight())
        + QStringLiteral(" 溢出(上/下)=") + fmt(top) + QStringLiteral("/") + fmt(bottom) + QStringLiteral(" scope=")
        + toString(m_selectedScope));
    // The line above is logged on each call; this one appears only when the content really sticks
    // out of the pane.
    if (top > Layout::overflowTolerance || bottom > Layout::overflowTolerance)
        VLOG(QStringLiteral("[D] ⚠️ 面板内容溢出被裁：上 ") + fmt(top) + QStringLiteral(" / 下 ") + fmt(bottom));
    if (m_selectedScope == Scope::syncOption)
        m_syncOptionPane->logChainDiagnostics(tag);
}
