/*
 * Supplies the menu bar and the German texts of the about panel and the start-failure alert.
 */
#include "shell/menu.hpp"

namespace qh::shell {

// Separators have an empty title and key 0, so adapters must go by the action.
std::vector<Menu> menuBar() {
    using A = MenuAction;
    return {
        {"Quellhafen",
         {{"Über Quellhafen", A::about, 0}, {"", A::separator, 0}, {"Quellhafen beenden", A::quit, 'q'}}},
        {"Bearbeiten",
         {{"Ausschneiden", A::cut, 'x'},
          {"Kopieren", A::copy, 'c'},
          {"Einfügen", A::paste, 'v'},
          {"Alles auswählen", A::selectAll, 'a'}}},
        {"Fenster",
         {{"Postfächer aktualisieren", A::refresh, 'r'},
          {"Konten", A::accounts, ','},
          {"Fenster schließen", A::closeWindow, 'w'}}},
    };
}

std::string aboutMessage(const std::string& shortVersion) {
    return "Quellhafen " + shortVersion;
}

// `here` lands just before the full stop: "… lokal auf diesem Mac."
std::string aboutInformative(const std::string& here) {
    return "Postfächer, Aufgaben und Fristen. Quellhafen erstellt die Auswertungen lokal " + here + ".";
}

// `system` opens the sentence as its subject, so it needs a capital letter.
std::string startFailureReason(const std::string& system) {
    return system + " hat das Fenster beim Start abgebrochen.";
}

} // namespace qh::shell
