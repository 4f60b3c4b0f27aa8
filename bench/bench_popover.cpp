// Times a click on the status item until the popover's window is mapped and its content painted
// (its opening refresh included) against the baseline's parse and free of a 40,000-bookmark file:
// opening the popover reads no bookmark file and waits on no network. The first click comes the
// moment the shell's start has shown the icon, as a user may click it; the later ones each long
// after the last close. Target for both: at most 0.25x the parse. Runs in a temporary home, on the
// offscreen platform unless QT_QPA_PLATFORM names another (scripts/bench.sh runs it under Xvfb).

#include "BenchBaseline.h"
#include "BenchBookmarkFile.h"
#include "BenchTarget.h"
#include "MenuBar/Shell/MenuBarShellController.h"
#include "MenuBar/State/AppStateStore.h"
#include "platform/Heap.h"
#include "platform/PlistCodec.h"
#include "platform/VirtualStatusItem.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QWindow>

#include <cstdio>

namespace {

constexpr int kBookmarks = 40000;
constexpr int kRuns = 15;
constexpr double kLimit = 0.25;

} // namespace

int main(int argc, char *argv[])
{
    Heap::configure();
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
    MenuBarPopoverController &popover = shell.popoverController();
    // Shown: the window is mapped and its content painted once.
    auto open = [&] {
        shell.simulateStatusItemClick();
        while (
            !popover.isShown() || !popover.window()->windowHandle() || !popover.window()->windowHandle()->isExposed())
            QCoreApplication::processEvents();
        popover.window()->repaint();
    };
    QElapsedTimer first;
    first.start();
    shell.start();
    const double startMs = double(first.nsecsElapsed()) / 1e6;
    first.restart();
    open();
    const double firstMs = double(first.nsecsElapsed()) / 1e6;
    const auto closed = [&] {
        popover.close();
        while (popover.window()->windowHandle()->isExposed())
            QCoreApplication::processEvents();
    };
    const BenchBaseline::Timing timing = BenchBaseline::inTurns(bytes, { { open, closed } }, kRuns);
    const double parseMs = timing.baseline * 1e3;
    const double openMs = timing.pieces[0] * 1e3;

    std::printf("file: %d bookmarks, %lld bytes; platform %s\n", kBookmarks, static_cast<long long>(bytes.size()),
        qPrintable(QGuiApplication::platformName()));
    std::printf("libplist parse, whole process: %8.2f ms\n", parseMs);
    std::printf("shell start to icon shown:     %8.2f ms\n", startMs);
    std::printf("first click to shown:          %8.2f ms  (%.3fx parse)\n", firstMs, firstMs / parseMs);
    std::printf("later click to shown:          %8.2f ms  (%.3fx parse)\n", openMs, openMs / parseMs);
    return BenchTarget::report({ { QStringLiteral("first click/parse"), firstMs / parseMs, kLimit },
               { QStringLiteral("later click/parse"), openMs / parseMs, kLimit } })
        ? 0
        : 1;
}
