// QuellhafenApp on macOS: the shell logic on AppKit, WebKit and Security. The
// delegate only hands callbacks to the logic; see shell/app.hpp.
#include <csignal>

#include "core/base/core_dumps.hpp"
#include "shell/macos/mac_platform.hpp"
#include "shell/settings.hpp"

using namespace qh::shell;

namespace {

std::string text(id value) {
    const char* utf8 = [value isKindOfClass:[NSString class]] ? [(NSString*)value UTF8String] : nullptr;
    return utf8 ? utf8 : "";
}

AppPaths bundlePaths() {
    NSBundle* bundle = NSBundle.mainBundle;
    NSString* executables = bundle.executablePath.stringByDeletingLastPathComponent;
    NSString* resources = bundle.resourcePath;
    NSString* support =
        [NSHomeDirectory() stringByAppendingPathComponent:@"Library/Application Support/Quellhafen"];
    auto in = [](NSString* folder, std::string_view name) {
        return text([folder stringByAppendingPathComponent:@(std::string(name).c_str())]);
    };
    return {in(executables, kCoreExecutable), in(resources, kAppleScript), in(support, "state.json"),
            in(resources, kPageFolder)};
}

} // namespace

@implementation QHAppDelegate {
    std::unique_ptr<macos::MacPlatform> _platform;
    std::shared_ptr<QuellhafenApp> _app;
}

// Every callback below runs its body through macos::atEntry: no exception
// unwinds into AppKit or WebKit.

- (void)applicationWillFinishLaunching:(NSNotification*)notification {
    // Set before launching ends, so that a click on a notification that
    // launched the application reaches it.
    [UNUserNotificationCenter currentNotificationCenter].delegate = self;
}

- (void)applicationDidFinishLaunching:(NSNotification*)notification {
    bool started = macos::atEntry([&] {
        _platform = std::make_unique<macos::MacPlatform>(self);
        NSDictionary* info = NSBundle.mainBundle.infoDictionary;
        _app = QuellhafenApp::create(
            *_platform, bundlePaths(),
            {text(info[@"CFBundleDisplayName"]), text(info[@"CFBundleShortVersionString"])});
        _app->didFinishLaunching();
    });
    // The start sequence shows its own alert for what it catches; anything
    // that escaped it leaves no usable window.
    if (!started) [NSApp terminate:nil];
}

- (void)applicationWillTerminate:(NSNotification*)notification {
    macos::atEntry([&] {
        if (_app) _app->willTerminate();
    });
}

- (BOOL)applicationShouldTerminateAfterLastWindowClosed:(NSApplication*)sender {
    return YES;
}

- (BOOL)applicationShouldHandleReopen:(NSApplication*)sender hasVisibleWindows:(BOOL)visible {
    macos::atEntry([&] {
        if (!visible && _platform) [_platform->window() makeKeyAndOrderFront:nil];
    });
    return YES;
}

- (void)performMenuAction:(NSMenuItem*)sender {
    macos::atEntry([&] {
        if (_app) _app->perform(static_cast<MenuAction>(sender.tag));
    });
}

- (void)filesDropped:(NSArray<NSURL*>*)files {
    if (!_app) return;
    std::vector<std::string> paths;
    for (NSURL* url in files)
        paths.push_back(url.isFileURL ? text(url.path) : std::string());
    _app->filesDropped(paths);
}

- (void)userContentController:(WKUserContentController*)controller
      didReceiveScriptMessage:(WKScriptMessage*)message {
    macos::atEntry([&] {
        if (!_app) return;
        PageMessage m;
        m.mainFrame = message.frameInfo.isMainFrame;
        m.frameURL = text(message.frameInfo.request.URL.absoluteString);
        if (![NSJSONSerialization isValidJSONObject:message.body]) return;
        NSData* json = [NSJSONSerialization dataWithJSONObject:message.body options:0 error:nil];
        if (!json) return;
        auto body = qh::json::parse(std::string_view(static_cast<const char*>(json.bytes), json.length));
        if (!body) return;
        m.body = std::move(*body);
        _app->didReceiveScriptMessage(m);
    });
}

- (void)webView:(WKWebView*)webView
    decidePolicyForNavigationAction:(WKNavigationAction*)action
                    decisionHandler:(void (^)(WKNavigationActionPolicy))decisionHandler {
    // The handler is called exactly once; anything that fails cancels.
    bool allowed = false;
    macos::atEntry(
        [&] { allowed = _app && _app->decidePolicyForNavigation(text(action.request.URL.absoluteString)); });
    decisionHandler(allowed ? WKNavigationActionPolicyAllow : WKNavigationActionPolicyCancel);
}

// Notices show as banners also while the application is in front.
- (void)userNotificationCenter:(UNUserNotificationCenter*)center
       willPresentNotification:(UNNotification*)notification
         withCompletionHandler:(void (^)(UNNotificationPresentationOptions))completionHandler {
    completionHandler(UNNotificationPresentationOptionBanner | UNNotificationPresentationOptionList);
}

// A click on a notice: its target goes to the logic on the main thread.
- (void)userNotificationCenter:(UNUserNotificationCenter*)center
    didReceiveNotificationResponse:(UNNotificationResponse*)response
             withCompletionHandler:(void (^)(void))completionHandler {
    if ([response.actionIdentifier isEqualToString:UNNotificationDefaultActionIdentifier]) {
        std::string target = text(response.notification.request.content.userInfo[@"target"]);
        dispatch_async(dispatch_get_main_queue(), ^{
          macos::atEntry([&] {
              if (_app) _app->noticeClicked(target);
          });
        });
    }
    completionHandler();
}

- (void)webViewWebContentProcessDidTerminate:(WKWebView*)webView {
    macos::atEntry([&] {
        if (_app) _app->webContentProcessDidTerminate();
    });
}

@end

int main() {
    (void)qh::disableCoreDumps();
    std::signal(SIGPIPE, SIG_IGN);
    @autoreleasepool {
        NSApplication* application = [NSApplication sharedApplication];
        // NSApplication holds its delegate weakly. This strong reference with
        // precise lifetime keeps it until main returns, which -run never does
        // (the application ends with exit()), so it lives as long as the
        // process. Without objc_precise_lifetime ARC may release a local
        // after its last use.
        __attribute__((objc_precise_lifetime)) QHAppDelegate* delegate = [[QHAppDelegate alloc] init];
        application.delegate = delegate;
        [application setActivationPolicy:NSApplicationActivationPolicyRegular];
        [application run];
    }
    return 0;
}
