#pragma once

#include <QString>

#include <functional>

// Starts the browser in the background so that its bookmark agent picks up the change records.
// The command comes from VERDANE_SAFARI_COMMAND and is run as an argument vector, never through a
// shell. Without a command, launching fails. While the program started last still runs, no other
// is started; asked meanwhile, it is started once more after it ends. Starting a program takes a
// while in a large process, so it is done on a thread of its own and nobody waits for it.
namespace SafariLauncher {

struct Result
{
    bool launched = false;
    QString error; // set when launching failed
    bool stillRunning = false; // not launched yet: the program started last still runs
};

// Returns at once; `report` is called with the outcome on the thread that started it.
void launchInBackground(std::function<void(const Result &)> report);
// Whether a launch was asked for and not yet done, or the program started last still runs (or
// runs again).
bool isRunning();

} // namespace SafariLauncher
