/*
 * Carries out desktop requests for the interface and chooses a display platform for starts without
 * a screen. Callers reach the implementation through current(), which returns the installed one or
 * else a built-in one using Qt's desktop services, clipboard and quit. openExternal filters
 * addresses before they reach that implementation, whereas a direct openURL call is not filtered.
 */
#include "DesktopIntegration.h"

#include "Logger.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QGuiApplication>

#include <atomic>

namespace {

class SystemDesktopIntegration final : public DesktopIntegration
{
public:
    void openURL(const QUrl &url) override { QDesktopServices::openUrl(url); }

    bool setClipboardText(const QString &text) override
    {
        QClipboard *clipboard = clipboardOrNull();
        if (!clipboard)
            return false;
        clipboard->clear();
        clipboard->setText(text);
        // setText reports no failure, so the text is read back to learn whether the clipboard took
        // it.
        return clipboard->text() == text;
    }

    std::optional<QString> clipboardText() const override
    {
        QClipboard *clipboard = clipboardOrNull();
        // Null means no text at all; text that is empty but not null is returned as a value.
        if (!clipboard || clipboard->text().isNull())
            return std::nullopt;
        return clipboard->text();
    }

    void terminate() override { QCoreApplication::quit(); }

private:
    // The clipboard needs a GUI application.
    static QClipboard *clipboardOrNull()
    {
        // The cast fails for a plain QCoreApplication and for no application, so both give nullptr
        // here.
        return qobject_cast<QGuiApplication *>(QCoreApplication::instance()) ? QGuiApplication::clipboard() : nullptr;
    }
};

std::atomic<DesktopIntegration *> installed { nullptr };

} // namespace

bool DesktopIntegration::openExternal(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    if (!url.isValid()
        || (scheme != QLatin1String("http") && scheme != QLatin1String("https") && scheme != QLatin1String("mailto"))) {
        VLOG(QStringLiteral("[MenuBar] 拒绝打开非网页地址：") + url.toString());
        return false;
    }
    // True means handed on: openURL returns nothing, so a browser that fails to start goes
    // unnoticed here.
    current().openURL(url);
    return true;
}

DesktopIntegration &DesktopIntegration::current()
{
    static SystemDesktopIntegration system;
    DesktopIntegration *integration = installed.load();
    return integration ? *integration : system;
}

void DesktopIntegration::setCurrent(DesktopIntegration *integration)
{
    installed.store(integration);
}

bool DesktopIntegration::chooseOffscreenWithoutDisplay()
{
    // An empty DISPLAY counts as no display, but QT_QPA_PLATFORM counts as a choice even when
    // empty. Qt reads it while constructing the GUI application, so a later call has no effect.
    if (qEnvironmentVariableIsSet("QT_QPA_PLATFORM") || !qEnvironmentVariableIsEmpty("DISPLAY")
        || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        return false;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    return true;
}

void DesktopIntegration::logHeadlessStart()
{
    VLOG(QStringLiteral("未检测到图形显示（DISPLAY 与 WAYLAND_DISPLAY 均未设置）：以无界面方式运行，同步照常进行；"
                        "菜单栏弹窗不可用，请在图形桌面会话中启动 Verdane 以使用弹窗"));
}
