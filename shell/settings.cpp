/*
 * Looks up help targets by exact, case-sensitive name in a fixed table.
 */
#include "shell/settings.hpp"

#include <array>
#include <utility>

namespace qh::shell {

const HelpTarget* helpTarget(std::string_view name) {
    static constexpr std::array<std::pair<std::string_view, HelpTarget>, 5> kTargets{{
        {"gmx", {"https://www.gmx.net/", ""}},
        {"imap", {"https://hilfe.gmx.net/pop-imap/imap/imap-aktivieren.html", ""}},
        {"password", {"https://hilfe.gmx.net/sicherheit/2fa/anwendungsspezifisches-passwort.html", ""}},
        {"apple", {"https://support.apple.com/de-de/guide/mail/welcome/mac", ""}},
        {"apple_app", {"", "com.apple.mail"}},
    }};
    // Binding by reference matters: the returned pointer leads into the static table and stays
    // valid, whereas a copy would end with the loop.
    for (const auto& [key, target] : kTargets)
        if (key == name) return &target;
    return nullptr;
}

} // namespace qh::shell
