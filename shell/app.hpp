#pragma once
// QuellhafenApp: everything the shell does, against one Platform. It starts
// and supervises the core, cuts the core's output into lines and routes them
// (vault requests to the keychain, the reply of its own calendar export to
// the save panel, everything else to the page, notices also to the desktop),
// checks and forwards the page's messages, runs the import and save panels,
// opens messages in the Mail app, and keeps the page on its own file. All
// methods run on the platform's main thread; work on the `writes` and
// `keychain` queues hands its results back there, and callbacks of an earlier
// core are dropped.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/json_reader.hpp"
#include "shell/platform.hpp"

namespace qh::shell {

// Absolute paths the shell works with; the adapter computes them from its
// bundle or install layout.
struct AppPaths {
    std::string core;            // QuellhafenCore beside the shell's executable
    std::string appleScript;     // apple-mail.js in the resources
    std::string stateFile;       // the user's state.json
    std::string resourcesFolder; // the page folder Dashboard
};

struct AppInfo {
    std::string displayName;  // empty: "Quellhafen"
    std::string shortVersion; // empty when unknown
};

// One message the page posted to the handler `quellhafen`.
struct PageMessage {
    bool mainFrame = false;
    std::string frameURL; // the posting frame's current request URL
    json::Value body;
};

// A `calendar_save` from its request until its answer: the core's export
// reply is awaited (`exported` false), then the save panel is open.
struct CalendarSave {
    std::uint64_t identifier = 0;
    std::uint64_t generation = 0;
    bool oneDeadline = false;
    bool exported = false;
    std::string ics;
    std::uint64_t count = 0;
};

class QuellhafenApp : public std::enable_shared_from_this<QuellhafenApp> {
  public:
    static std::shared_ptr<QuellhafenApp> create(Platform& platform, AppPaths paths, AppInfo info);

    // Platform callbacks.
    void didFinishLaunching();
    void willTerminate();
    void didReceiveScriptMessage(const PageMessage& message);
    // Whether the web view may navigate to `url` (main frame and embedded frames).
    bool decidePolicyForNavigation(std::string_view url) const;
    void webContentProcessDidTerminate();
    // Menu items whose action is the shell's (about, refresh, accounts).
    void perform(MenuAction action);

    // Core supervision.
    void startCore();
    void readCore(std::string_view data);

    // Page bridge.
    void forward(std::string json, std::optional<std::uint64_t> identifier);
    void reject(std::uint64_t identifier, std::string_view code);
    void sendMessage(const std::string& json);
    void sendEvent(std::string_view name, std::string_view jsonValue);
    void sendPayload(std::string_view bytes);

    void handleVault(const json::Value& request, std::uint64_t identifier);
    // The page's `file_import`: the pending drop's paths when there is one,
    // else the import panel.
    void openImport(std::uint64_t identifier);
    // Files dropped onto the window, as absolute paths (empty texts for items
    // that are not local files). They become the pending drop, replacing an
    // earlier one, and the page hears `import_dropped` with their count; its
    // next `file_import` imports them.
    void filesDropped(const std::vector<std::string>& paths);
    void showAbout();

    // The page's `calendar_save`: the core's `calendar_export` for the same
    // ids, whose reply the shell keeps, then the save panel and the file.
    void saveCalendar(std::uint64_t identifier, const json::Value* args);
    // The page's `open_in_mail`: the message in the Mail app by its Message-ID.
    void openInMail(std::uint64_t identifier, const json::Value* args);
    // A click on a notification (its target as given to showNotification):
    // the window comes forward and the page hears `notice_opened`.
    void noticeClicked(std::string_view target);

    WindowSpec windowSpec() const;
    // How `startCore` launches the core; an adapter may start the same
    // launch ahead of the start sequence and hand the child over then.
    LaunchSpec coreLaunchSpec() const;
    const std::string& pageURL() const { return pageURL_; }

    // Observers (for the adapters' own checks and for tests).
    bool terminating() const { return terminating_; }
    bool coreRunning() const;
    const std::optional<std::string>& failure() const { return failure_; }

  private:
    QuellhafenApp(Platform& platform, AppPaths paths, AppInfo info);

    void loadPage();
    void coreEnded(std::uint64_t generation);
    void routeLine(std::string_view line);
    void openHelp(std::uint64_t identifier, const json::Value* args);
    void forwardPageRequest(std::uint64_t identifier, const std::string& action, const json::Value* args);
    void importDone(std::uint64_t identifier, bool confirmed, const std::vector<std::string>& paths);
    void forwardImport(std::uint64_t identifier, const std::vector<std::string>& paths);
    void calendarExported(std::string_view line);
    void calendarChosen(std::uint64_t identifier, const std::optional<std::string>& path);
    void showNotice(std::string_view line);

    Platform& platform_;
    AppPaths paths_;
    AppInfo info_;
    std::string pageURL_, resourcesURL_, pagePath_;

    bool terminating_ = false;
    bool importOpen_ = false;
    std::optional<std::vector<std::string>> pendingDrop_;
    std::string importFolder_; // of the last confirmed import panel; empty: the home folder
    std::optional<CalendarSave> calendarSave_;
    std::string saveFolder_; // of the last saved file; empty: the home folder
    bool vaultRunning_ = false;
    std::shared_ptr<Child> core_;
    std::uint64_t generation_ = 0; // of `core_`; counts launches
    std::string buffer_;
    std::optional<std::string> failure_;
};

} // namespace qh::shell
