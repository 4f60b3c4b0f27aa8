// The display's XSETTINGS manager, as a desktop's settings daemon is, serving one setting: the
// screen's resolution (Xft/DPI). XSettingsManager <dpi> starts at that resolution; each number read
// from its standard input, one a line, is the next. It prints "dpi <n>" once the server holds each
// value, and runs until its input ends.
#include "XcbDisplay.h"

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

namespace {

void append32(std::vector<uint8_t> &bytes, uint32_t value)
{
    const auto *raw = reinterpret_cast<const uint8_t *>(&value);
    bytes.insert(bytes.end(), raw, raw + 4);
}

// The settings property: this machine's byte order, the serial, one integer setting "Xft/DPI" in
// 1024ths of a dot per inch.
std::vector<uint8_t> settings(uint32_t serial, int dpi)
{
    const uint16_t one = 1;
    const bool msbFirst = *reinterpret_cast<const uint8_t *>(&one) == 0;
    static const std::string name = "Xft/DPI";
    std::vector<uint8_t> bytes { uint8_t(msbFirst), 0, 0, 0 };
    append32(bytes, serial);
    append32(bytes, 1);
    bytes.push_back(0); // an integer
    bytes.push_back(0);
    const uint16_t length = uint16_t(name.size());
    const auto *raw = reinterpret_cast<const uint8_t *>(&length);
    bytes.insert(bytes.end(), raw, raw + 2);
    bytes.insert(bytes.end(), name.begin(), name.end());
    bytes.resize((bytes.size() + 3) / 4 * 4, 0);
    append32(bytes, serial);
    append32(bytes, uint32_t(dpi * 1024));
    return bytes;
}

} // namespace

int main(int argc, char *argv[])
{
    int dpi = argc == 2 ? atoi(argv[1]) : 0;
    if (dpi <= 0)
        return 2;
    int screenNumber = 0;
    xcb_connection_t *connection = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(connection))
        return 1;
    const xcb_screen_t *screen = xcbScreen(connection, screenNumber);
    const xcb_atom_t property = xcbAtom(connection, "_XSETTINGS_SETTINGS");
    const xcb_atom_t selection = xcbAtom(connection, "_XSETTINGS_S" + std::to_string(screenNumber));
    const xcb_window_t owner = xcb_generate_id(connection);
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, owner, screen->root, -1, -1, 1, 1, 0,
        XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    uint32_t serial = 0;
    const auto write = [&] {
        const std::vector<uint8_t> bytes = settings(serial++, dpi);
        xcb_change_property(
            connection, XCB_PROP_MODE_REPLACE, owner, property, property, 8, uint32_t(bytes.size()), bytes.data());
    };
    // After a round trip the server holds what was sent before it.
    const auto confirm = [&] {
        std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
        std::printf("dpi %d\n", dpi);
        std::fflush(stdout);
    };
    write();
    xcb_set_selection_owner(connection, owner, selection, XCB_CURRENT_TIME);
    xcb_client_message_event_t manager {};
    manager.response_type = XCB_CLIENT_MESSAGE;
    manager.format = 32;
    manager.window = screen->root;
    manager.type = xcbAtom(connection, "MANAGER");
    manager.data.data32[0] = XCB_CURRENT_TIME;
    manager.data.data32[1] = selection;
    manager.data.data32[2] = owner;
    xcb_send_event(
        connection, 0, screen->root, XCB_EVENT_MASK_STRUCTURE_NOTIFY, reinterpret_cast<const char *>(&manager));
    confirm();
    std::string line;
    while (std::getline(std::cin, line) && !xcb_connection_has_error(connection)) {
        dpi = atoi(line.c_str());
        if (dpi <= 0)
            continue;
        write();
        confirm();
    }
    xcb_disconnect(connection);
    return 0;
}
