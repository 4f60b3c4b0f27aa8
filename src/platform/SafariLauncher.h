#pragma once

#include <QString>

// Starts the browser in the background so that its bookmark agent picks up the change records.
// The command comes from VERDANE_SAFARI_COMMAND and is run as an argument vector, never through a
// shell. Without a command, launching fails. While the program started last still runs, no other
// is started; asked meanwhile, it is started once more after it ends.
namespace SafariLauncher {

struct Result
{
    bool launched = false;
    QString error; // set when launching failed
    bool stillRunning = false; // not launched yet: the program started last still runs
};

Result launchInBackground();
// Whether the program started last still runs (or runs again).
bool isRunning();

} // namespace SafariLauncher
