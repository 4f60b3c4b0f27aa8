// PLACEHOLDER DEFINITIONS. The push wiring, start-up, legacy menu and hand-off that these
// operations belong to are written in their own files; until they arrive, these keep the
// controller linkable and do nothing but what is noted.
#include "ViewController.h"

void ViewController::setupWebSocketConnection() { }

void ViewController::disconnectWebSocket() { }

void ViewController::printBingBookmarksFromLocalPlist() { }

void ViewController::restoreOrSelectBookmarkFile() { }

void ViewController::FirstMenuClick(QObject *) { }

void ViewController::setSyncPhase(SyncPhase phase)
{
    currentSyncPhase = phase;
}

void ViewController::refreshICloudSyncStatus(bool) { }
