#pragma once
// The macOS platform: AppKit window, menu, alerts, open and save panels; a
// WebKit web view; the core as an NSTask with pipes; dispatch queues;
// generic-password items of the Security framework; notifications of the
// UserNotifications framework; Mail's `message:` addresses through NSWorkspace.
// Mirrors shell/gtk/gtk_platform.hpp call for call. Framework exceptions raised
// during the start become std::runtime_error with the exception's reason,
// which the start sequence turns into its alert.

#import <AppKit/AppKit.h>
#import <UserNotifications/UserNotifications.h>
#import <WebKit/WebKit.h>

#include "shell/app.hpp"

@class QHAppDelegate;

namespace qh::shell::macos {

// Runs the body of one entry point that AppKit, WebKit or a dispatch queue
// calls (delegate callbacks, handlers, queued work). An exception must not
// unwind into the framework, which would end the application: a C++ or an
// Objective-C exception ends here and the entry point's work is dropped.
// False when the body threw.
template <class F> bool atEntry(F&& body) noexcept {
    @try {
        try {
            body();
            return true;
        } catch (...) {
            return false;
        }
    } @catch (id) {
        return false;
    }
}

class MacKeychain final : public Keychain {
  public:
    int copy(const KeychainQuery& query, std::optional<std::string>& data) override;
    int add(const KeychainQuery& query, std::string_view data, std::string_view label) override;
    int update(const KeychainQuery& query, std::string_view data) override;
    int remove(const KeychainQuery& query) override;
};

class MacPlatform final : public Platform {
  public:
    explicit MacPlatform(QHAppDelegate* delegate);

    // "macos", "auf diesem Mac", "macOS" (see PlatformFacts).
    PlatformFacts facts() const override;
    std::string homeFolder() const override;

    void installMenu(const std::vector<Menu>& menus) override;
    void setUpWindow(const WindowSpec& spec) override;
    void showWindow() override;
    void loadPage(const std::string& pageURL, const std::string& folderURL) override;
    void deliverToPage(const std::string& base64) override;
    void removeMessageHandler() override;
    void showAlert(const AlertSpec& spec) override;
    void quit() override;

    bool isExecutable(const std::string& path) override;
    std::shared_ptr<Child> launch(const LaunchSpec& spec, ChildEvents events) override;
    void runOnMain(std::function<void()> work) override;
    void runOn(Queue queue, std::function<void()> work) override;
    bool forbidKeychainInteraction() override;
    Keychain& keychain() override { return keychain_; }
    void showOpenPanel(const OpenPanelSpec& spec, OpenPanelDone done) override;
    void showSavePanel(const SavePanelSpec& spec, SavePanelDone done) override;
    // Asks for permission once, at the first notification; a click reaches
    // the delegate (userNotificationCenter:didReceiveNotificationResponse:).
    void showNotification(const NotificationSpec& spec) override;
    bool openInMail(const std::string& messageURL) override;
    bool openURL(const std::string& url) override;
    bool openApplication(const std::string& bundleIdentifier) override;

    NSWindow* window() const { return window_; }

  private:
    void compileRules(const std::string& folderURL);
    void rulesDone(WKContentRuleList* list);

    __weak QHAppDelegate* delegate_;
    NSWindow* window_ = nil;
    WKWebView* web_ = nil;
    WKUserContentController* bridge_ = nil;
    NSString* handlerName_ = nil;
    // The page loads only once the rules that confine it are installed.
    enum class Rules { compiling, installed, failed };
    Rules rules_ = Rules::compiling;
    NSURL* pendingPage_ = nil;
    NSURL* pendingFolder_ = nil;
    dispatch_queue_t writes_;
    dispatch_queue_t keychainQueue_;
    MacKeychain keychain_;
    bool notificationsAsked_ = false;
};

} // namespace qh::shell::macos

// The application's delegate: forwards AppKit, WebKit and notification
// callbacks to the shell logic.
@interface QHAppDelegate : NSObject <NSApplicationDelegate, NSWindowDelegate, WKScriptMessageHandler,
                                     WKNavigationDelegate, UNUserNotificationCenterDelegate>
- (void)performMenuAction:(NSMenuItem*)sender;
// Files dropped onto the window, handed to the shell logic as paths.
- (void)filesDropped:(NSArray<NSURL*>*)files;
@end
