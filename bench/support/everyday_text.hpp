#pragma once
// Sentences of everyday mail, German with one English line, from which the
// benchmarks build bodies of realistic text.

#include <string_view>

namespace qh::bench {

inline constexpr std::string_view kEverydaySentences[] = {
    "Bitte überweisen Sie den Betrag bis zum 15.03.2026 auf unser Konto.",
    "Ihre Bestellung wurde heute versandt und kommt morgen an.",
    "Können wir den Termin am Donnerstag um 14 Uhr verschieben?",
    "Anbei finden Sie die Unterlagen für die Vertragsverlängerung.",
    "Die Rückmeldung für das Sommersemester ist bis Ende Januar möglich.",
    "Vielen Dank für Ihre Nachricht, wir melden uns in Kürze.",
    "Your flight LH 1234 departs from gate B12, boarding at 09:40.",
    "Das Angebot gilt nur noch bis Sonntag, jetzt zugreifen!",
};

} // namespace qh::bench
