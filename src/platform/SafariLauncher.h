#pragma once

#include <QString>

// Starts the browser in the background so that its bookmark agent picks up the change records.
// The command comes from VERDANE_SAFARI_COMMAND and is run as an argument vector, never through a
// shell. Without a command, launching fails.
namespace SafariLauncher {

struct Result
{
    bool launched = false;
    QString error; // set when not launched
};

Result launchInBackground();

} // namespace SafariLauncher
