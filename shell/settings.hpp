#pragma once
// Fixed settings of the shell: the application identifier, window sizes, the
// page's names, and the help targets.

#include <cstddef>
#include <string>
#include <string_view>

#include "core/base/bridge_limits.hpp"

namespace qh::shell {

// Prefix of the queue labels and keychain service names.
inline constexpr std::string_view kAppIdentifier = "de.quellhafen.app";
inline constexpr std::string_view kDefaultTitle = "Quellhafen";

inline constexpr int kWindowWidth = 1170, kWindowHeight = 790;
inline constexpr int kWindowMinWidth = 680, kWindowMinHeight = 500;

inline constexpr std::string_view kMessageHandler = "quellhafen";
inline constexpr std::string_view kStartScript = "window.QUELLHAFEN_APP = true;";
// Followed by the platform's identifier as a JSON string and ";".
inline constexpr std::string_view kPlatformScript = "window.QuellhafenPlatform = ";
inline constexpr std::string_view kCoreExecutable = "QuellhafenCore";
inline constexpr std::string_view kPageFolder = "Dashboard";
inline constexpr std::string_view kPageFile = "index.html";
inline constexpr std::string_view kAppleScript = "apple-mail.js";

// The import panel.
inline constexpr std::string_view kImportTitle = "E-Mails importieren";
inline constexpr std::string_view kImportMessage = "Wähle E-Mail-Dateien für die lokale Auswertung.";
inline constexpr std::string_view kImportPrompt = "Importieren";

// The save panel of a calendar export; the suggested name depends on whether
// the page asked for one deadline.
inline constexpr std::string_view kCalendarSaveTitle = "Fristen exportieren";
inline constexpr std::string_view kCalendarSavePrompt = "Sichern";
inline constexpr std::string_view kCalendarFileOne = "Quellhafen-Frist.ics";
inline constexpr std::string_view kCalendarFileMany = "Quellhafen-Fristen.ics";

// A Message-ID the Mail app is asked to open holds at most this many bytes
// (the longest line a message header may have).
inline constexpr std::size_t kMaxMessageIdBytes = 998;
// A notification's click target (a record id) holds at most this many bytes.
inline constexpr std::size_t kMaxNoticeTargetBytes = 1024;

// The alert when the application cannot start (the reason: startFailureReason).
inline constexpr std::string_view kStartFailureMessage = "Quellhafen konnte das App-Fenster nicht öffnen";
inline constexpr std::string_view kStartFailureButton = "Schließen";

// Unfinished core output (a line without its newline yet) beyond this ends the core.
inline constexpr std::size_t kMaxCoreBuffer = limits::kMaxCoreUnreadBytes;
// A forwarded request line, without its newline, holds at most this many bytes.
inline constexpr std::size_t kMaxRequestBytes = limits::kMaxForwardedRequestBytes;

// A help target: a web address, or an application by its bundle identifier.
struct HelpTarget {
    std::string_view url;
    std::string_view application;
};

// The target named `name` (gmx, imap, password, apple, apple_app), or none.
const HelpTarget* helpTarget(std::string_view name);

} // namespace qh::shell
