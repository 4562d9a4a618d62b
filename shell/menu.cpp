#include "shell/menu.hpp"

namespace qh::shell {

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

const char* aboutInformative() {
    return "Postfächer, Aufgaben und Fristen. Quellhafen erstellt die Auswertungen lokal auf diesem Mac.";
}

} // namespace qh::shell
