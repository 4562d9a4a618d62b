#pragma once
// The one narrow interface between the shell logic and a desktop platform
// (AppKit/WebKit on macOS, GTK/WebKitGTK/libsecret on Linux). The logic runs on
// the main thread; an adapter implements these calls with its frameworks and
// hands its callbacks back to the main thread through `runOnMain`.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/keychain.hpp"
#include "shell/menu.hpp"

namespace qh::shell {

// A launched core process.
class Child {
  public:
    virtual ~Child() = default;
    // Whether the process has not ended yet. Main thread.
    virtual bool running() const = 0;
    // Sends the termination signal (SIGTERM) unless the process has ended.
    virtual void terminate() = 0;
    // Writes all bytes to the child's standard input; false when the pipe is
    // gone. Blocking; called on the `writes` queue only.
    virtual bool write(std::string_view bytes) = 0;
};

// Callbacks of one child, called on a background thread.
struct ChildEvents {
    // Each non-empty chunk of standard output, in order. Nothing at end of file.
    std::function<void(std::string chunk)> output;
    // Once, after the process has ended.
    std::function<void()> ended;
};

struct LaunchSpec {
    std::string executable;
    std::vector<std::string> arguments;
};

enum class Queue { writes, keychain };

struct WindowSpec {
    std::string title;
    int width = 0, height = 0;
    int minWidth = 0, minHeight = 0;
    std::string startScript;    // injected at document start, main frame only
    std::string messageHandler; // the page's script message handler name
    std::string pageFolderURL;  // the page may read only below this folder
};

struct OpenPanelSpec {
    std::string title; // short; where the platform shows one
    std::string message;
    std::string prompt;
    std::string folder; // the folder shown first
    std::vector<std::string> extensions;
    bool files = true, folders = false, multiple = true;
};

// The user's choice: confirmed or not, and the chosen items as file paths in
// the panel's order (an empty text for an item that is not a local file).
using OpenPanelDone = std::function<void(bool confirmed, std::vector<std::string> paths)>;

struct SavePanelSpec {
    std::string title;
    std::string prompt;
    std::string folder; // the folder shown first
    std::string name;   // the suggested file name
};

// The chosen file as a path, or none when the user cancelled (or chose
// something that is not a local file).
using SavePanelDone = std::function<void(std::optional<std::string> path)>;

// One desktop notification. A later one with the same `tag` replaces it.
// `target` comes back to QuellhafenApp::noticeClicked when the user clicks it.
struct NotificationSpec {
    std::string tag;
    std::string title;
    std::string body;
    std::string target;
};

struct AlertSpec {
    std::string message;
    std::string informative;
    std::string button;
    bool critical = false;
};

// What the shell and the page say about the platform they run on.
struct PlatformFacts {
    std::string id;     // the page's window.QuellhafenPlatform: "linux" or "macos"
    std::string here;   // where the evaluations are made: "auf diesem Computer", "auf diesem Mac"
    std::string system; // the subject of the start-failure reason: "Das System", "macOS"
};

class Platform {
  public:
    virtual ~Platform() = default;

    virtual PlatformFacts facts() const = 0;
    // The user's home folder, absolute.
    virtual std::string homeFolder() const = 0;

    // Window, menu, page.
    virtual void installMenu(const std::vector<Menu>& menus) = 0;
    virtual void setUpWindow(const WindowSpec& spec) = 0;
    // Centre the window, bring it to the front as key window, activate.
    virtual void showWindow() = 0;
    // Load `pageURL`, allowing reads below `folderURL`.
    virtual void loadPage(const std::string& pageURL, const std::string& folderURL) = 0;
    // Calls the page's `window.Quellhafen.receive` with one Base64 text as its
    // argument (data, never built into source code); the result is not awaited.
    virtual void deliverToPage(const std::string& base64) = 0;
    virtual void removeMessageHandler() = 0;
    // Modal alert; returns when it is dismissed.
    virtual void showAlert(const AlertSpec& spec) = 0;
    virtual void quit() = 0;

    // The core process.
    virtual bool isExecutable(const std::string& path) = 0;
    // Starts the child with pipes for input and output and standard error on
    // the null device. Null when the launch fails.
    virtual std::shared_ptr<Child> launch(const LaunchSpec& spec, ChildEvents events) = 0;

    // Threads: later on the main thread, in order; on a serial queue.
    virtual void runOnMain(std::function<void()> work) = 0;
    virtual void runOn(Queue queue, std::function<void()> work) = 0;

    // Keychain. `forbidKeychainInteraction` makes every later keychain call fail
    // with a status instead of asking the user; false when that is refused (the
    // keychain is then unusable for this run). `keychain` is used on the
    // `keychain` queue only.
    virtual bool forbidKeychainInteraction() = 0;
    virtual Keychain& keychain() = 0;

    // The import panel, as a sheet on the window; `done` runs on the main thread.
    // Files dropped onto the window reach QuellhafenApp::filesDropped instead;
    // a drop never navigates the page.
    virtual void showOpenPanel(const OpenPanelSpec& spec, OpenPanelDone done) = 0;

    // The save panel, as a sheet on the window; `done` runs on the main thread.
    virtual void showSavePanel(const SavePanelSpec& spec, SavePanelDone done) = 0;

    // Shows a desktop notification. A click on it brings nothing forward by
    // itself: the adapter calls QuellhafenApp::noticeClicked with its target.
    virtual void showNotification(const NotificationSpec& spec) = 0;
    // Opens one message in the Mail app by its `message:` address; false
    // when there is no Mail app or the system refuses.
    virtual bool openInMail(const std::string& messageURL) = 0;

    // Help targets; false when there is nothing to open or the system refuses.
    virtual bool openURL(const std::string& url) = 0;
    virtual bool openApplication(const std::string& bundleIdentifier) = 0;
};

} // namespace qh::shell
