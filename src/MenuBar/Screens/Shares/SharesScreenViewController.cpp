#include "SharesScreenViewController.h"

#include "Logger.h"
#include "MenuBar/DesignSystem/MBMetrics.h"
#include "Timing.h"

#include <QTimer>

namespace {
constexpr qreal kPlaceholderHeight = 240;
// The copy hook gives up after this many looks at an empty list.
constexpr int kLastCopyAttempt = 12;
} // namespace

SharesScreenViewController::SharesScreenViewController(MenuBarHost *host)
    : MBScreenController(host)
{ }

void SharesScreenViewController::viewDidLoad()
{
    rootView()->resize(int(MBMetrics::popoverWidth), int(kPlaceholderHeight));
}

void SharesScreenViewController::startObservingHost()
{
    reloadShares();
    QPointer<SharesScreenViewController> self(this);
    observeHost([self](const AppState &) {
        if (self && self->onPreferredHeightChange)
            self->onPreferredHeightChange();
    });
}

void SharesScreenViewController::refreshContentOnAppear()
{
    reloadShares();
}

qreal SharesScreenViewController::preferredContentHeight() const
{
    return kPlaceholderHeight;
}

void SharesScreenViewController::reloadShares()
{
    if (m_loading || !host())
        return;
    m_loading = true;
    startDetached(load(strongSelf(this)));
}

QCoro::Task<void> SharesScreenViewController::load(std::shared_ptr<SharesScreenViewController> self)
{
    if (MenuBarHost *host = self->host())
        co_await host->loadShares();
    self->m_loading = false;
}

void SharesScreenViewController::copyFirstShareLinkForPreview(int attempt)
{
    MenuBarHost *host = this->host();
    if (!host)
        return;
    const auto &shares = host->state().shares;
    if (shares && !shares->isEmpty()) {
        VLOG(QStringLiteral("[MenuBar][预览] 复制第 1 条分享（第 %1 次尝试）").arg(attempt + 1));
        startDetached(host->copyShareLink(shares->first()));
        return;
    }
    if (attempt >= kLastCopyAttempt) {
        VLOG(QStringLiteral("[MenuBar][预览] 分享列表始终为空，无从复制"));
        return;
    }
    QPointer<SharesScreenViewController> self(this);
    QTimer::singleShot(Timing::scaled(Timing::kShareCopyRetry), this, [self, attempt] {
        if (self)
            self->copyFirstShareLinkForPreview(attempt + 1);
    });
}

void SharesScreenViewController::logLayoutDiagnostics(const QString &tag)
{
    VLOG(QStringLiteral("[D] %1 shares.view=%2 pref=%3")
             .arg(tag)
             .arg(qreal(rootView() ? rootView()->height() : 0), 0, 'f', 1)
             .arg(preferredContentHeight(), 0, 'f', 1));
}
