#pragma once
// A document-start script for every frame of the page. WebKitGTK does not
// tell which frame posted a script message, so in any frame that is not the
// top one the script removes the way to the message handlers before the
// frame's own scripts run: the `messageHandlers` accessor is deleted from the
// `webkit` namespace's prototype of that frame, and nothing in the frame can
// post. It runs in initial, srcdoc and data frames as well, which content
// rules do not reach. The top frame keeps its bridge.

#include <string_view>

namespace qh::shell::gtk {

inline constexpr std::string_view kChildFrameGuard =
    "if (window !== window.top && window.webkit) "
    "delete Object.getPrototypeOf(window.webkit).messageHandlers;";

} // namespace qh::shell::gtk
