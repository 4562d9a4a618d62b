#pragma once
// The Linux platform: a GTK 3 window with a menu bar and a WebKitGTK web view,
// the core as a posix_spawn child, serial queues on threads, the Secret Service
// as the keychain, the GTK file chooser as the import and save panels, and
// notifications through the registered GApplication (GNotification).

#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <optional>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/app.hpp"
#include "shell/gtk/early_child.hpp"
#include "shell/gtk/secret_keychain.hpp"
#include "shell/gtk/serial_queue.hpp"

namespace qh::shell::gtk {

class GtkPlatform final : public Platform {
  public:
    GtkPlatform();
    ~GtkPlatform() override;
    // The application whose callbacks the window, page and menu call.
    void attach(std::shared_ptr<QuellhafenApp> app) { app_ = std::move(app); }
    // Brings the window to the front: a second start of the application.
    void present();
    // Starts the core now, before the window and the page are set up; the
    // application's launch of the same spec later takes this child.
    void launchEarly(const LaunchSpec& spec);
    // The registered application instance: notifications are sent through it
    // and its action `app.notice` (a string target) is a click on one. Without
    // a registered instance (no session bus) no notification is shown.
    void useApplication(GApplication* instance);

    PlatformFacts facts() const override;
    std::string homeFolder() const override;

    void installMenu(const std::vector<Menu>& menus) override;
    void setUpWindow(const WindowSpec& spec) override;
    void showWindow() override;
    void loadPage(const std::string& pageURL, const std::string& folderURL) override;
    void deliverToPage(const std::string& base64) override;
    void removeMessageHandler() override;
    void showAlert(const AlertSpec& spec) override;
    // The quit sequence, then the end of the main loop. Also for the window's
    // close button, "Quellhafen beenden" and "Fenster schließen".
    void quit() override;

    bool isExecutable(const std::string& path) override;
    std::shared_ptr<Child> launch(const LaunchSpec& spec, ChildEvents events) override;
    void runOnMain(std::function<void()> work) override;
    void runOn(Queue queue, std::function<void()> work) override;
    bool forbidKeychainInteraction() override;
    Keychain& keychain() override { return keychain_; }
    void showOpenPanel(const OpenPanelSpec& spec, OpenPanelDone done) override;
    void showSavePanel(const SavePanelSpec& spec, SavePanelDone done) override;
    void showNotification(const NotificationSpec& spec) override;
    // There is no Mail app on Linux: always false.
    bool openInMail(const std::string& messageURL) override;
    bool openURL(const std::string& url) override;
    bool openApplication(const std::string& bundleIdentifier) override;

  private:
    static gboolean runOneOnMain(gpointer self);
    static void onRulesLoaded(GObject* store, GAsyncResult* result, gpointer self);
    static void onRulesCompiled(GObject* store, GAsyncResult* result, gpointer self);
    void installRules(WebKitUserContentFilter* filter);
    static void onScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self);
    static gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);
    static void onWebProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self);
    static gboolean onContextMenu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                                  gpointer);
    static void onDownload(WebKitWebContext*, WebKitDownload* download, gpointer);
    static gboolean onDeleteWindow(GtkWidget*, GdkEvent*, gpointer self);
    // Files dragged from another application onto the web view are taken by
    // the shell and never reach the page (so they never navigate it).
    static gboolean onDragMotion(GtkWidget*, GdkDragContext* context, gint, gint, guint time, gpointer);
    static void onDragLeave(GtkWidget* widget, GdkDragContext* context, guint, gpointer);
    static gboolean onDragDrop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer);
    static void onDragDataReceived(GtkWidget* widget, GdkDragContext* context, gint, gint,
                                   GtkSelectionData* data, guint, guint time, gpointer self);
    static void onMenuItem(GtkMenuItem* item, gpointer self);
    static void onNoticeAction(GSimpleAction*, GVariant* target, gpointer self);

    void perform(MenuAction action);
    void compileRules(const std::string& folderURL);

    std::shared_ptr<QuellhafenApp> app_;
    GApplication* instance_ = nullptr;
    GtkWidget* window_ = nullptr;
    GtkWidget* menuBar_ = nullptr;
    GtkAccelGroup* accelerators_ = nullptr;
    WebKitWebView* web_ = nullptr;
    WebKitUserContentManager* bridge_ = nullptr;
    std::string handlerName_;
    enum class FilterState { none, compiling, installed, failed };
    FilterState filterState_ = FilterState::none;
    WebKitUserContentFilterStore* filterStore_ = nullptr; // while the rules are loaded or compiled
    std::string rulesSource_;
    std::string rulesName_;
    std::string pendingPage_;
    bool quitting_ = false;
    const bool scriptDelivery_; // deliveries as evaluated scripts (benchmarks only)

    std::mutex mainMu_;
    std::deque<std::function<void()>> mainWork_;

    SecretKeychain keychain_;
    SerialQueue writes_;
    SerialQueue keychainQueue_;
    std::future<bool> secretService_;
    std::optional<EarlyChild> earlyCore_;
};

} // namespace qh::shell::gtk
