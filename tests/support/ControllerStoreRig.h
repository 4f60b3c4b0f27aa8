#pragma once

#include "FakeDesktop.h"
#include "FakeServer.h"
#include "MenuBar/Services/MenuBarIntentAdapter.h"
#include "MenuBar/State/AppStateStore.h"
#include "ViewController/ViewController.h"

#include <memory>

// The popover's store over a real sync controller, both regions' servers a FakeServer and the
// desktop a FakeDesktop; attach() joins store and controller through the intent adapter. The parts
// are made in this order and go in the reverse one.
struct ControllerStoreRig
{
    ControllerStoreRig()
    {
        qputenv("VERDANE_API_URL_CHINA_MAINLAND", server->urlString().toUtf8());
        qputenv("VERDANE_API_URL_INTERNATIONAL", server->urlString().toUtf8());
        desktop = std::make_unique<FakeDesktop>();
        controller = std::make_unique<ViewController>();
        store = std::make_unique<AppStateStore>(AppState());
    }

    void attach()
    {
        adapter = std::make_unique<MenuBarIntentAdapter>(store.get(), controller.get(),
            MenuBarIntentAdapter::Environment { [] { return false; }, QStringList { "verdane" } });
        store->setIntentHandler(adapter.get());
    }

    std::unique_ptr<FakeServer> server = std::make_unique<FakeServer>();
    std::unique_ptr<FakeDesktop> desktop;
    std::unique_ptr<ViewController> controller;
    std::unique_ptr<AppStateStore> store;
    std::unique_ptr<MenuBarIntentAdapter> adapter;
};
