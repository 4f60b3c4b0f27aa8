// Times a click on the status item until the popover is shown (its opening refresh included)
// against libplist's parse and free of a 40,000-bookmark file, in turns: opening the popover reads
// no bookmark file and waits on no network. The clicks come after the shell's start has loaded the
// popover's view, as it does shortly after every start. Runs headless in a temporary home.

#include "BenchBaseline.h"
#include "BenchBookmarkFile.h"
#include "MenuBar/Shell/MenuBarShellController.h"
#include "MenuBar/State/AppStateStore.h"
#include "platform/PlistCodec.h"
#include "platform/VirtualStatusItem.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

namespace {

constexpr int kBookmarks = 40000;
constexpr int kRuns = 15;
constexpr double kLimit = 0.25;

} // namespace

int main(int argc, char *argv[])
{
    QTemporaryDir dir;
    for (const char *variable : { "HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME" })
        qputenv(variable, QFile::encodeName(dir.path()));
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    const QByteArray bytes = PlistCodec::writeBinary(BenchBookmarkFile::bookmarkFile(kBookmarks));
    AppState state;
    state.login = AppState::LoginState::loggedIn(QStringLiteral("bench@example.com"));
    AppStateStore store(state);
    MenuBarShellController shell(store, std::make_unique<VirtualStatusItem>());
    // Every click comes long after the last close.
    auto now = std::chrono::steady_clock::now();
    shell.setClock([&now] { return now += std::chrono::seconds(1); });
    shell.start();
    MenuBarPopoverController &popover = shell.popoverController();
    // The start's height check loads the view and puts it into the popover's window.
    while (popover.window()->findChildren<QWidget *>().isEmpty())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    // Shown: the window is up and its content painted once.
    auto open = [&] {
        shell.simulateStatusItemClick();
        while (!popover.isShown())
            QCoreApplication::processEvents();
        popover.window()->repaint();
        popover.close();
    };
    QElapsedTimer first;
    first.start();
    open();
    const double firstMs = double(first.nsecsElapsed()) / 1e6;
    const BenchBaseline::Timing timing = BenchBaseline::inTurns(bytes, { { open, {} } }, kRuns);
    const double parseMs = timing.baseline * 1e3;
    const double openMs = timing.pieces[0] * 1e3;

    std::printf("file: %d bookmarks, %lld bytes\n", kBookmarks, static_cast<long long>(bytes.size()));
    std::printf("libplist parse:               %8.2f ms\n", parseMs);
    std::printf("first opening:                %8.2f ms  (%.3fx parse)\n", firstMs, firstMs / parseMs);
    std::printf(
        "popover click to shown:       %8.2f ms  (%.3fx parse, limit %.2fx)\n", openMs, openMs / parseMs, kLimit);
    return std::max(firstMs, openMs) <= kLimit * parseMs ? 0 : 2;
}
