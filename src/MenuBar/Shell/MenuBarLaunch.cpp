/*
 * Brings up the menu-bar shell and queues the one delayed action of a preview or export run.
 * Sample state is kept in place by an observer on the store, while the shell is driven by timers
 * that hold only a guarded pointer to it, since the caller owns the shell and may drop it first.
 */
#include "MenuBarLaunch.h"

#include "Logger.h"
#include "MenuBar/Preview/MBPreviewSamples.h"
#include "MenuBar/State/AppStateStore.h"
#include "MenuBarMode.h"
#include "MenuBarShellController.h"
#include "Timing.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>

namespace {
constexpr int kExportFailedStatus = 1;
} // namespace

void MenuBarLaunch::applyPreviewSamples(AppStateStore &store, const std::optional<QString> &scenario)
{
    if (!scenario)
        return;
    if (MBPreviewSamples::showsLoggedIn(*scenario)) {
        store.update(
            [](AppState &state) { state.login = AppState::LoginState::loggedIn(MBPreviewSamples::demoAccountName()); });
    }
    const std::optional<MBPreviewSamples::GuardedSample> sample = MBPreviewSamples::guardedSample(*scenario);
    if (!sample)
        return;
    QPointer<AppStateStore> guarded(&store);
    const QString name = *scenario;
    // The update below changes the very state this observer watches. The isInPlace() test is what
    // ends that cycle, once the sample is there.
    store.observe([guarded, name, sample = *sample](const AppState &state) {
        if (!guarded || sample.isInPlace(state))
            return;
        VLOG(QStringLiteral("[MenuBar][预览] 预览状态被业务结果覆盖，落回样例值（") + name + QStringLiteral("）"));
        guarded->update(sample.apply);
    });
}

std::unique_ptr<MenuBarShellController> MenuBarLaunch::startShell(AppStateStore &store)
{
    auto shell = std::make_unique<MenuBarShellController>(store);
    shell->start();
    scheduleLaunchActions(*shell, MenuBarMode::previewScenario(), MenuBarMode::exportPath());
    return shell;
}

void MenuBarLaunch::scheduleLaunchActions(
    MenuBarShellController &shell, const std::optional<QString> &scenario, const std::optional<QString> &exportPath)
{
    if (!scenario && !exportPath)
        return;
    QPointer<MenuBarShellController> target(&shell);
    QTimer::singleShot(Timing::scaled(Timing::kPreviewOpenDelay), &shell, [target, scenario, exportPath] {
        if (!target)
            return;
        if (!exportPath) {
            // The popover is opened before the scenario plays in it.
            target->simulateStatusItemClick();
            target->triggerPreviewScenario(scenario);
            return;
        }
        target->triggerPreviewScenario(scenario);
        target->refreshContentOnAppear();
        // The picture waits for a delay chosen by scenario. The exit sits in this inner timer, so
        // the event loop keeps running until the export was tried.
        QTimer::singleShot(MBPreviewSamples::exportDelay(scenario), target, [target, exportPath] {
            const bool written = target->exportSnapshot(QUrl::fromLocalFile(*exportPath), 2.0);
            QCoreApplication::exit(written ? 0 : kExportFailedStatus);
        });
    });
}
