#include "MBScreenController.h"

#include "MenuBar/DesignSystem/MBColor.h"
#include "MenuBar/DesignSystem/MBMetrics.h"

#include <QCoreApplication>
#include <QEvent>

MBScreenController::MBScreenController(MenuBarHost *host)
    : m_hostObject(dynamic_cast<QObject *>(host))
    , m_host(host)
    , m_hostGuard(m_hostObject)
    , m_view(new QWidget)
{
    // Popover-wide from the start: a toast shown before the view is placed is centred right.
    m_view->resize(int(MBMetrics::popoverWidth), int(MBMetrics::popoverMinHeight));
    m_view->setAutoFillBackground(true);
    QPalette palette = m_view->palette();
    palette.setColor(QPalette::Window, MBColor::background());
    m_view->setPalette(palette);
}

MBScreenController::~MBScreenController()
{
    if (m_observerToken) {
        // Ends the subscription on the next turn of the event loop: the release may happen inside
        // the host's own broadcast.
        QPointer<QObject> guard = m_hostGuard;
        MenuBarHost *host = this->host();
        const QUuid token = *m_observerToken;
        if (host) {
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [guard, host, token, tracked = m_hostObject != nullptr] {
                    if (!tracked || guard)
                        host->unobserve(token);
                },
                Qt::QueuedConnection);
        }
    }
    if (!m_view)
        return;
    if (m_view->parentWidget()) {
        // Still in the popover's container: a control of it may be delivering the event that
        // led here.
        m_view->hide();
        m_view->deleteLater();
    } else {
        delete m_view;
    }
}

QWidget *MBScreenController::view()
{
    if (!m_viewLoaded && m_view) {
        m_viewLoaded = true;
        viewDidLoad();
        m_view->installEventFilter(this);
        viewDidLayout();
    }
    return m_view;
}

MenuBarHost *MBScreenController::host() const
{
    if (m_hostObject && !m_hostGuard)
        return nullptr;
    return m_host;
}

bool MBScreenController::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_view && event->type() == QEvent::Resize)
        viewDidLayout();
    return QObject::eventFilter(watched, event);
}

const AppState &MBScreenController::hostState() const
{
    if (MenuBarHost *current = host())
        return current->state();
    return AppState::initial();
}

void MBScreenController::observeHost(std::function<void(const AppState &)> handler)
{
    MenuBarHost *current = host();
    if (!current)
        return;
    m_observerToken = current->observe(std::move(handler));
}
