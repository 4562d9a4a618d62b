#pragma once
// The menu bar as data, the same on every platform. Adapters build their
// native menus from it; the key is taken with Command on macOS, Ctrl on Linux.

#include <string>
#include <vector>

namespace qh::shell {

enum class MenuAction {
    separator,
    about,       // the shell's about panel
    quit,        // quit the application
    cut,         // first responder
    copy,        // first responder
    paste,       // first responder
    selectAll,   // first responder
    refresh,     // the page event manual_sync
    accounts,    // the page event show_accounts
    closeWindow, // close the key window
};

struct MenuItem {
    std::string title;
    MenuAction action = MenuAction::separator;
    char key = 0; // 0: no key equivalent
};

struct Menu {
    std::string title;
    std::vector<MenuItem> items;
};

std::vector<Menu> menuBar();

// "Quellhafen " followed by the short version (nothing when there is none).
std::string aboutMessage(const std::string& shortVersion);
// The about panel's informative text; `here` names the machine ("auf diesem Mac").
std::string aboutInformative(const std::string& here);
// The start-failure alert's reason when the failure gave none; `system` is
// who stopped the window ("macOS", "Das System").
std::string startFailureReason(const std::string& system);

} // namespace qh::shell
