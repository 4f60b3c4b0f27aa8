/*
 * Wires sample data into the intent adapter. install() creates the host, makes it the controller
 * that the attachment resolves to and passes on an environment whose history, shares and account
 * come from MBPreviewSamples. The caller owns the returned host and has to keep it for as long as
 * the preview runs.
 */
#include "MBPreviewHost.h"

#include "MBPreviewSamples.h"

namespace {

QCoro::Task<QList<DashHistoryRecord>> sampleHistory()
{
    co_return MBPreviewSamples::previewHistory();
}

QCoro::Task<QList<DashShareItem>> sampleShares()
{
    QList<DashShareItem> items;
    for (const MBShareRecord &share : MBPreviewSamples::previewShares()) {
        items.append({ share.shareId, share.title, share.createdAtMs, share.expireAtMs, share.viewCount,
            share.bookmarkCount, share.passwordEnabled });
    }
    co_return items;
}

QCoro::Task<MBAccountSnapshot> sampleAccount()
{
    co_return MBAccountSnapshot { MBPreviewSamples::previewProfile(), {} };
}

} // namespace

// m_connectedAtStart copies m_autoSyncEnabled, so it has to stay declared after it.
MBPreviewHost::MBPreviewHost(const QString &scenario, QObject *parent)
    : QObject(parent)
    , m_loggedIn(MBPreviewSamples::showsLoggedIn(scenario))
    , m_autoSyncEnabled(MBPreviewSamples::startsWithAutoSync(scenario))
    , m_connectedAtStart(m_autoSyncEnabled)
{ }

MBPreviewHost::~MBPreviewHost()
{
    // Only an export run replaced the desktop, so a plain preview leaves the current one alone.
    // The pointer is cleared here, before m_desktop is destroyed.
    if (m_desktop)
        DesktopIntegration::setCurrent(nullptr);
}

std::unique_ptr<MBPreviewHost> MBPreviewHost::install(
    MenuBarIntentAttachment &attachment, const std::optional<QString> &scenario, bool exporting)
{
    auto host = std::make_unique<MBPreviewHost>(scenario.value_or(QString()));
    if (exporting) {
        host->m_desktop = std::make_unique<MBPreviewDesktop>();
        DesktopIntegration::setCurrent(host->m_desktop.get());
    }
    // The guarded pointer makes the resolver give null once the host is gone.
    attachment.setResolver(
        [target = QPointer<MBPreviewHost>(host.get())]() -> MBSyncControllerInterface * { return target.data(); });
    attachment.setAdapterEnvironment(host->environment());
    return host;
}

MenuBarIntentAdapter::Environment MBPreviewHost::environment()
{
    MenuBarIntentAdapter::Environment environment;
    environment.isPushConnected = [self = QPointer<MBPreviewHost>(this)] { return self && self->isPushConnected(); };
    environment.historyList = &sampleHistory;
    environment.shareList = &sampleShares;
    environment.accountSnapshot = &sampleAccount;
    return environment;
}

QString MBPreviewHost::savedUsername() const
{
    return m_loggedIn ? MBPreviewSamples::demoAccountName() : QString();
}

// The host is the context of the queued call, so the completion is dropped if the host is
// destroyed first.
void MBPreviewHost::presentBookmarkFilePicker(std::function<void(bool)> completion)
{
    // Nothing is chosen in a preview; the answer comes later, as a picker's would.
    QMetaObject::invokeMethod(
        this, [completion = std::move(completion)] { completion(false); }, Qt::QueuedConnection);
}
