#include "shell/macos/mac_platform.hpp"

#import <Security/Security.h>
#import <UniformTypeIdentifiers/UniformTypeIdentifiers.h>

#include <atomic>
#include <stdexcept>

#include "shell/gtk/content_rules.hpp"
#include "shell/settings.hpp"

// --- the web view: context menu and files dropped onto the window ----------
// The web view takes file drags from other applications itself, so that they
// never reach the page (WKWebView would otherwise open a dropped file). Drags
// that start inside the page, and drags without files, stay the page's.
// AppKit: NSView adopts NSDraggingDestination; WKWebView overrides its methods.

// The dashboard's web view: its context menu keeps the editing and spelling
// entries and loses every entry that would leave, reload or save the page or
// send its text elsewhere. WebKit names its entries with these identifiers.
@interface QHWebView : WKWebView
@property(nonatomic, weak) QHAppDelegate* dropTarget;
@end

@implementation QHWebView

- (void)willOpenMenu:(NSMenu*)menu withEvent:(NSEvent*)event {
    qh::shell::macos::atEntry([&] {
        static NSSet<NSString*>* const removed = [NSSet setWithArray:@[
            @"WKMenuItemIdentifierReload", @"WKMenuItemIdentifierGoBack", @"WKMenuItemIdentifierGoForward",
            @"WKMenuItemIdentifierOpenLink", @"WKMenuItemIdentifierOpenLinkInNewWindow",
            @"WKMenuItemIdentifierOpenFrameInNewWindow", @"WKMenuItemIdentifierOpenImageInNewWindow",
            @"WKMenuItemIdentifierOpenMediaInNewWindow", @"WKMenuItemIdentifierDownloadLinkedFile",
            @"WKMenuItemIdentifierDownloadImage", @"WKMenuItemIdentifierDownloadMedia",
            @"WKMenuItemIdentifierLookUp", @"WKMenuItemIdentifierSearchWeb", @"WKMenuItemIdentifierShareMenu",
            @"WKMenuItemIdentifierTranslate", @"WKMenuItemIdentifierInspectElement"
        ]];
        for (NSMenuItem* item in [menu.itemArray copy])
            if (item.identifier && [removed containsObject:item.identifier]) [menu removeItem:item];
        // No separator at either end or twice in a row.
        for (NSInteger i = menu.numberOfItems - 1; i >= 0; --i) {
            bool separator = [menu itemAtIndex:i].isSeparatorItem;
            bool edge = i == 0 || i == menu.numberOfItems - 1;
            if (separator && (edge || [menu itemAtIndex:i - 1].isSeparatorItem)) [menu removeItemAtIndex:i];
        }
    });
    [super willOpenMenu:menu withEvent:event];
}

// The dragged files (file URLs only), or nothing when the drag comes from this
// application or carries no file.
- (NSArray<NSURL*>*)draggedFiles:(id<NSDraggingInfo>)info {
    if (info.draggingSource != nil) return nil;
    NSArray<NSURL*>* files = [info.draggingPasteboard readObjectsForClasses:@[ [NSURL class] ]
                                                                    options:@{
                                                                        NSPasteboardURLReadingFileURLsOnlyKey : @YES
                                                                    }];
    return files.count > 0 ? files : nil;
}

- (NSDragOperation)draggingEntered:(id<NSDraggingInfo>)info {
    if ([self draggedFiles:info]) return NSDragOperationCopy;
    return [super draggingEntered:info];
}

- (NSDragOperation)draggingUpdated:(id<NSDraggingInfo>)info {
    if ([self draggedFiles:info]) return NSDragOperationCopy;
    return [super draggingUpdated:info];
}

- (void)draggingExited:(id<NSDraggingInfo>)info {
    if ([self draggedFiles:info]) return;
    [super draggingExited:info];
}

- (BOOL)prepareForDragOperation:(id<NSDraggingInfo>)info {
    if ([self draggedFiles:info]) return YES;
    return [super prepareForDragOperation:info];
}

- (BOOL)performDragOperation:(id<NSDraggingInfo>)info {
    NSArray<NSURL*>* files = [self draggedFiles:info];
    if (!files) return [super performDragOperation:info];
    [self.dropTarget filesDropped:files];
    return YES;
}

- (void)concludeDragOperation:(id<NSDraggingInfo>)info {
    if ([self draggedFiles:info]) return;
    [super concludeDragOperation:info];
}

@end

namespace qh::shell::macos {

namespace {

NSString* ns(const std::string& text) {
    return [[NSString alloc] initWithBytes:text.data() length:text.size() encoding:NSUTF8StringEncoding]
               ?: @"";
}

std::string str(NSString* text) {
    const char* utf8 = text.UTF8String;
    return utf8 ? utf8 : "";
}

// Runs `body`, turning an Objective-C exception into std::runtime_error.
template <class F> auto guarded(F&& body) {
    @try {
        return body();
    } @catch (NSException* e) {
        throw std::runtime_error(str(e.reason));
    }
}

class TaskChild final : public Child {
  public:
    TaskChild(NSTask* task, NSFileHandle* input) : task_(task), input_(input) {}
    bool running() const override { return task_.isRunning; }
    void terminate() override {
        if (task_.isRunning) [task_ terminate];
    }
    bool write(std::string_view bytes) override {
        NSError* error = nil;
        return [input_ writeData:[NSData dataWithBytes:bytes.data() length:bytes.size()] error:&error];
    }

  private:
    NSTask* task_;
    NSFileHandle* input_;
};

NSMutableDictionary* baseQuery(const KeychainQuery& q) {
    return [@{
        (__bridge id)kSecClass : (__bridge id)kSecClassGenericPassword,
        (__bridge id)kSecAttrService : ns(q.service),
        (__bridge id)kSecAttrAccount : ns(q.account),
    } mutableCopy];
}

NSData* bytesOf(std::string_view data) {
    return [NSData dataWithBytes:data.data() length:data.size()];
}

} // namespace

// --- keychain --------------------------------------------------------------

int MacKeychain::copy(const KeychainQuery& query, std::optional<std::string>& data) {
    NSMutableDictionary* q = baseQuery(query);
    q[(__bridge id)kSecReturnData] = @YES;
    CFTypeRef result = nullptr;
    OSStatus status = SecItemCopyMatching((__bridge CFDictionaryRef)q, &result);
    if (status == errSecSuccess && result) {
        NSData* bytes = (__bridge_transfer NSData*)result;
        data = std::string(static_cast<const char*>(bytes.bytes), bytes.length);
    }
    return status;
}

int MacKeychain::add(const KeychainQuery& query, std::string_view data, std::string_view label) {
    NSMutableDictionary* q = baseQuery(query);
    q[(__bridge id)kSecValueData] = bytesOf(data);
    q[(__bridge id)kSecAttrLabel] = ns(std::string(label));
    return SecItemAdd((__bridge CFDictionaryRef)q, nullptr);
}

int MacKeychain::update(const KeychainQuery& query, std::string_view data) {
    return SecItemUpdate((__bridge CFDictionaryRef)baseQuery(query),
                         (__bridge CFDictionaryRef) @{(__bridge id)kSecValueData : bytesOf(data)});
}

int MacKeychain::remove(const KeychainQuery& query) {
    return SecItemDelete((__bridge CFDictionaryRef)baseQuery(query));
}

// --- platform facts and the import panel's start ------------------------------

PlatformFacts MacPlatform::facts() const {
    return {"macos", "auf diesem Mac", "macOS"};
}

std::string MacPlatform::homeFolder() const {
    return str(NSHomeDirectory());
}

namespace {

// The panel's title (shown when the panel is a window rather than a sheet)
// and the folder it shows first (NSSavePanel.directoryURL).
void applyTitleAndFolder(NSOpenPanel* panel, const OpenPanelSpec& spec) {
    panel.title = ns(spec.title);
    if (!spec.folder.empty()) panel.directoryURL = [NSURL fileURLWithPath:ns(spec.folder) isDirectory:YES];
}

} // namespace

// --- platform --------------------------------------------------------------

MacPlatform::MacPlatform(QHAppDelegate* delegate) : delegate_(delegate) {
    std::string id(kAppIdentifier);
    writes_ = dispatch_queue_create((id + ".ipc").c_str(), DISPATCH_QUEUE_SERIAL);
    keychainQueue_ = dispatch_queue_create((id + ".keychain").c_str(), DISPATCH_QUEUE_SERIAL);
}

void MacPlatform::runOnMain(std::function<void()> work) {
    auto shared = std::make_shared<std::function<void()>>(std::move(work));
    dispatch_async(dispatch_get_main_queue(), ^{
      atEntry(*shared);
    });
}

void MacPlatform::runOn(Queue queue, std::function<void()> work) {
    auto shared = std::make_shared<std::function<void()>>(std::move(work));
    dispatch_async(queue == Queue::writes ? writes_ : keychainQueue_, ^{
      atEntry(*shared);
    });
}

bool MacPlatform::isExecutable(const std::string& path) {
    return [[NSFileManager defaultManager] isExecutableFileAtPath:ns(path)];
}

std::shared_ptr<Child> MacPlatform::launch(const LaunchSpec& spec, ChildEvents events) {
    return guarded([&]() -> std::shared_ptr<Child> {
        NSTask* task = [[NSTask alloc] init];
        task.executableURL = [NSURL fileURLWithPath:ns(spec.executable)];
        NSMutableArray* arguments = [NSMutableArray array];
        for (const auto& a : spec.arguments)
            [arguments addObject:ns(a)];
        task.arguments = arguments;
        NSPipe* input = [NSPipe pipe];
        NSPipe* output = [NSPipe pipe];
        task.standardInput = input;
        task.standardOutput = output;
        task.standardError = [NSFileHandle fileHandleWithNullDevice];
        auto onOutput = std::make_shared<std::function<void(std::string)>>(std::move(events.output));
        auto onEnd = std::make_shared<std::function<void()>>(std::move(events.ended));
        // The end is reported once both the output has reached its end of
        // file and the process has ended, so that the core's last lines (its
        // own `fatal`) are handed over before the end.
        dispatch_group_t finished = dispatch_group_create();
        dispatch_group_enter(finished); // end of file of the output
        dispatch_group_enter(finished); // the process has ended
        auto outputClosed = std::make_shared<std::atomic<bool>>(false);
        output.fileHandleForReading.readabilityHandler = ^(NSFileHandle* handle) {
          bool more = false;
          atEntry([&] {
              NSData* chunk = handle.availableData; // raises when the read fails
              if (chunk.length == 0) return;        // end of file
              (*onOutput)(std::string(static_cast<const char*>(chunk.bytes), chunk.length));
              // Back-pressure, as on Linux: the next chunk is read only after
              // the main thread has run the hand-over of this one, so a
              // flooding core waits instead of queueing copies without bound.
              dispatch_sync(dispatch_get_main_queue(), ^{
                            });
              more = true;
          });
          // End of file, or a read that failed: no more output.
          if (!more && !outputClosed->exchange(true)) {
              handle.readabilityHandler = nil;
              dispatch_group_leave(finished);
          }
        };
        task.terminationHandler = ^(NSTask*) {
          dispatch_group_leave(finished);
        };
        NSError* error = nil;
        if (![task launchAndReturnError:&error]) {
            output.fileHandleForReading.readabilityHandler = nil;
            task.terminationHandler = nil;
            return nullptr;
        }
        dispatch_group_notify(finished, dispatch_get_global_queue(QOS_CLASS_USER_INITIATED, 0), ^{
          atEntry(*onEnd);
        });
        return std::make_shared<TaskChild>(task, input.fileHandleForWriting);
    });
}

bool MacPlatform::forbidKeychainInteraction() {
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wdeprecated-declarations"
    return guarded([] { return SecKeychainSetUserInteractionAllowed(false) == errSecSuccess; });
#pragma clang diagnostic pop
}

void MacPlatform::installMenu(const std::vector<Menu>& menus) {
    guarded([&] {
        NSMenu* bar = [[NSMenu alloc] initWithTitle:@""];
        for (const Menu& menu : menus) {
            NSMenuItem* top = [[NSMenuItem alloc] initWithTitle:ns(menu.title) action:nil keyEquivalent:@""];
            NSMenu* sub = [[NSMenu alloc] initWithTitle:ns(menu.title)];
            for (const MenuItem& item : menu.items) {
                if (item.action == MenuAction::separator) {
                    [sub addItem:[NSMenuItem separatorItem]];
                    continue;
                }
                SEL action = @selector(performMenuAction:);
                id target = delegate_;
                switch (item.action) {
                case MenuAction::quit:
                    action = @selector(terminate:), target = NSApp;
                    break;
                case MenuAction::cut:
                    action = @selector(cut:), target = nil;
                    break;
                case MenuAction::copy:
                    action = @selector(copy:), target = nil;
                    break;
                case MenuAction::paste:
                    action = @selector(paste:), target = nil;
                    break;
                case MenuAction::selectAll:
                    action = @selector(selectAll:), target = nil;
                    break;
                case MenuAction::closeWindow:
                    action = @selector(performClose:), target = nil;
                    break;
                default:
                    break;
                }
                NSString* key = item.key ? [NSString stringWithFormat:@"%c", item.key] : @"";
                NSMenuItem* entry = [[NSMenuItem alloc] initWithTitle:ns(item.title)
                                                               action:action
                                                        keyEquivalent:key];
                entry.target = target;
                entry.tag = static_cast<NSInteger>(item.action);
                [sub addItem:entry];
            }
            top.submenu = sub;
            [bar addItem:top];
        }
        NSApp.mainMenu = bar;
    });
}

void MacPlatform::setUpWindow(const WindowSpec& spec) {
    guarded([&] {
        NSRect frame = NSMakeRect(0, 0, spec.width, spec.height);
        WKWebViewConfiguration* config = [[WKWebViewConfiguration alloc] init];
        config.websiteDataStore = [WKWebsiteDataStore nonPersistentDataStore];
        bridge_ = config.userContentController;
        handlerName_ = ns(spec.messageHandler);
        [bridge_ addScriptMessageHandler:delegate_ name:handlerName_];
        [bridge_ addUserScript:[[WKUserScript alloc] initWithSource:ns(spec.startScript)
                                                      injectionTime:WKUserScriptInjectionTimeAtDocumentStart
                                                   forMainFrameOnly:YES]];
        QHWebView* web = [[QHWebView alloc] initWithFrame:frame configuration:config];
        web.dropTarget = delegate_;
        web_ = web;
        web_.navigationDelegate = delegate_;
        compileRules(spec.pageFolderURL);
        window_ =
            [[NSWindow alloc] initWithContentRect:frame
                                        styleMask:NSWindowStyleMaskTitled | NSWindowStyleMaskClosable |
                                                  NSWindowStyleMaskMiniaturizable | NSWindowStyleMaskResizable
                                          backing:NSBackingStoreBuffered
                                            defer:NO];
        window_.title = ns(spec.title);
        window_.contentMinSize = NSMakeSize(spec.minWidth, spec.minHeight);
        window_.releasedWhenClosed = NO;
        window_.delegate = delegate_;
        window_.contentView = web_;
        // Keys and the Edit menu reach the page from the start.
        window_.initialFirstResponder = web_;
    });
}

// The page may load nothing but the files below its folder: the same content
// rules as on Linux, compiled into a WKContentRuleList and added to the web
// view's user-content controller before the first load.
void MacPlatform::compileRules(const std::string& folderURL) {
    rules_ = Rules::compiling;
    NSString* source = ns(gtk::folderOnlyRules(folderURL));
    MacPlatform* platform = this; // lives as long as the application
    [[WKContentRuleListStore defaultStore]
        compileContentRuleListForIdentifier:@"de.quellhafen.dashboard"
                     encodedContentRuleList:source
                          completionHandler:^(WKContentRuleList* list, NSError*) {
                            dispatch_async(dispatch_get_main_queue(), ^{
                              atEntry([&] { platform->rulesDone(list); });
                            });
                          }];
}

void MacPlatform::rulesDone(WKContentRuleList* list) {
    if (!list) {
        // Without the rules the page is not shown: it would not be confined.
        rules_ = Rules::failed;
        return;
    }
    [bridge_ addContentRuleList:list];
    rules_ = Rules::installed;
    if (pendingPage_) [web_ loadFileURL:pendingPage_ allowingReadAccessToURL:pendingFolder_];
    pendingPage_ = nil;
    pendingFolder_ = nil;
}

void MacPlatform::showWindow() {
    guarded([&] {
        [window_ center];
        [window_ makeKeyAndOrderFront:nil];
        [window_ makeFirstResponder:web_];
        // From macOS 14 on an application activates itself with -activate;
        // the older call is deprecated there.
        if (@available(macOS 14.0, *)) {
            [NSApp activate];
        } else {
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wdeprecated-declarations"
            [NSApp activateIgnoringOtherApps:YES];
#pragma clang diagnostic pop
        }
    });
}

void MacPlatform::loadPage(const std::string& pageURL, const std::string& folderURL) {
    guarded([&] {
        NSURL* page = [NSURL URLWithString:ns(pageURL)];
        NSURL* folder = [NSURL URLWithString:ns(folderURL)];
        switch (rules_) {
        case Rules::installed:
            [web_ loadFileURL:page allowingReadAccessToURL:folder];
            break;
        case Rules::compiling: // loaded by rulesDone
            pendingPage_ = page;
            pendingFolder_ = folder;
            break;
        case Rules::failed:
            break;
        }
    });
}

void MacPlatform::deliverToPage(const std::string& base64) {
    // The text travels as a function argument, never as source code
    // (callAsyncJavaScript:arguments:inFrame:inContentWorld:completionHandler:,
    // macOS 11; the page world is where the page's own scripts run).
    [web_ callAsyncJavaScript:@"if (window.Quellhafen) window.Quellhafen.receive(line);"
                    arguments:@{@"line" : ns(base64)}
                      inFrame:nil
               inContentWorld:WKContentWorld.pageWorld
            completionHandler:nil];
}

void MacPlatform::removeMessageHandler() {
    [bridge_ removeScriptMessageHandlerForName:handlerName_];
}

void MacPlatform::showAlert(const AlertSpec& spec) {
    NSAlert* alert = [[NSAlert alloc] init];
    alert.alertStyle = spec.critical ? NSAlertStyleCritical : NSAlertStyleInformational;
    alert.messageText = ns(spec.message);
    alert.informativeText = ns(spec.informative);
    [alert addButtonWithTitle:ns(spec.button)];
    [alert runModal];
}

void MacPlatform::quit() {
    // applicationWillTerminate: runs the quit sequence.
    [NSApp terminate:nil];
}

void MacPlatform::showOpenPanel(const OpenPanelSpec& spec, OpenPanelDone done) {
    NSOpenPanel* panel = [NSOpenPanel openPanel];
    panel.message = ns(spec.message);
    panel.prompt = ns(spec.prompt);
    panel.canChooseFiles = spec.files;
    panel.canChooseDirectories = spec.folders;
    panel.allowsMultipleSelection = spec.multiple;
    NSMutableArray<UTType*>* types = [NSMutableArray array];
    for (const auto& extension : spec.extensions)
        if (UTType* type = [UTType typeWithFilenameExtension:ns(extension)]) [types addObject:type];
    panel.allowedContentTypes = types;
    applyTitleAndFolder(panel, spec);
    auto finish = std::make_shared<OpenPanelDone>(std::move(done));
    [panel beginSheetModalForWindow:window_
                  completionHandler:^(NSModalResponse response) {
                    atEntry([&] {
                        std::vector<std::string> paths;
                        bool confirmed = response == NSModalResponseOK;
                        if (confirmed)
                            for (NSURL* url in panel.URLs)
                                paths.push_back(url.isFileURL ? str(url.path) : std::string());
                        (*finish)(confirmed, std::move(paths));
                    });
                  }];
}

void MacPlatform::showSavePanel(const SavePanelSpec& spec, SavePanelDone done) {
    NSSavePanel* panel = [NSSavePanel savePanel];
    panel.title = ns(spec.title);
    panel.prompt = ns(spec.prompt);
    panel.nameFieldStringValue = ns(spec.name);
    panel.canCreateDirectories = YES;
    // The suggested name's extension is the one the file keeps.
    NSString* extension = ns(spec.name).pathExtension;
    if (extension.length > 0)
        if (UTType* type = [UTType typeWithFilenameExtension:extension]) panel.allowedContentTypes = @[ type ];
    if (!spec.folder.empty()) panel.directoryURL = [NSURL fileURLWithPath:ns(spec.folder) isDirectory:YES];
    auto finish = std::make_shared<SavePanelDone>(std::move(done));
    [panel beginSheetModalForWindow:window_
                  completionHandler:^(NSModalResponse response) {
                    atEntry([&] {
                        std::optional<std::string> path;
                        if (response == NSModalResponseOK && panel.URL.isFileURL) path = str(panel.URL.path);
                        (*finish)(std::move(path));
                    });
                  }];
}

void MacPlatform::showNotification(const NotificationSpec& spec) {
    UNUserNotificationCenter* center = [UNUserNotificationCenter currentNotificationCenter];
    UNMutableNotificationContent* content = [[UNMutableNotificationContent alloc] init];
    content.title = ns(spec.title);
    content.body = ns(spec.body);
    content.userInfo = @{@"target" : ns(spec.target)};
    // A request with the identifier of an earlier one replaces it.
    UNNotificationRequest* request = [UNNotificationRequest requestWithIdentifier:ns(spec.tag)
                                                                          content:content
                                                                          trigger:nil];
    if (notificationsAsked_) {
        [center addNotificationRequest:request withCompletionHandler:nil];
        return;
    }
    // The first notice asks for permission; this one is shown once it is given.
    notificationsAsked_ = true;
    [center requestAuthorizationWithOptions:UNAuthorizationOptionAlert
                          completionHandler:^(BOOL granted, NSError* error) {
                            (void)error; // refused or failed: no notifications, as the user chose
                            if (granted) [center addNotificationRequest:request withCompletionHandler:nil];
                          }];
}

bool MacPlatform::openInMail(const std::string& messageURL) {
    return openURL(messageURL);
}

bool MacPlatform::openURL(const std::string& url) {
    NSURL* target = [NSURL URLWithString:ns(url)];
    return target && [[NSWorkspace sharedWorkspace] openURL:target];
}

bool MacPlatform::openApplication(const std::string& bundleIdentifier) {
    NSURL* app = [[NSWorkspace sharedWorkspace] URLForApplicationWithBundleIdentifier:ns(bundleIdentifier)];
    if (!app) return false;
    [[NSWorkspace sharedWorkspace] openApplicationAtURL:app
                                          configuration:[NSWorkspaceOpenConfiguration configuration]
                                      completionHandler:nil];
    return true;
}

} // namespace qh::shell::macos
