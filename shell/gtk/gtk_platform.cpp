/*
 * Connects the application object to GTK, WebKitGTK and the Secret Service. GTK signals arrive in
 * static handlers that get the platform as user data and pass the event to `app_`, if it is set.
 * Work from other threads enters the main loop through `runOnMain`. The page is loaded only after
 * its content rules are installed, so `loadPage`, `compileRules` and `installRules` share a small
 * state machine. `installMenu` has to run before `setUpWindow`, which packs the menu bar, and
 * `quit` is the common way out for menu, window and a failed start.
 */
#include "shell/gtk/gtk_platform.hpp"

#include <chrono>
#include <sys/stat.h>
#include <unistd.h>

#include "shell/gtk/content_rules.hpp"
#include "shell/gtk/frame_guard.hpp"
#include "shell/gtk/posix_child.hpp"
#include "shell/settings.hpp"

namespace qh::shell::gtk {

namespace {

// How long the start waits for the Secret Service to answer before treating
// the keychain as unusable for this run.
constexpr auto kSecretServiceWait = std::chrono::seconds(3);

// Name under which a menu entry carries its action number: `installMenu` writes it and
// `onMenuItem` reads it.
constexpr const char* kActionKey = "quellhafen-action";

// Benchmarks set this to "script" to measure the delivery as an evaluated
// script beside the delivery as a function argument.
constexpr const char* kDeliveryVariable = "QH_BENCH_DELIVERY";

// The constructor asks once, so a later change of the variable has no effect. An unset variable or
// any other value selects the function argument.
bool deliversAsScript() {
    const char* value = g_getenv(kDeliveryVariable);
    return value && std::string_view(value) == "script";
}

// A list of what stays, not of what goes: an action that is not named here, including one a newer
// WebKit adds, falls to the default and is removed.
bool keepInContextMenu(WebKitContextMenuAction action) {
    switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_COPY:
    case WEBKIT_CONTEXT_MENU_ACTION_CUT:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
    case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
    case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
    case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS:
    case WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND:
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING:
    case WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING:
        return true;
    default:
        return false;
    }
}

// Extension patterns that match regardless of letter case ("*.[eE][mM][lL]").
std::string anyCasePattern(const std::string& extension) {
    std::string out = "*.";
    for (char c : extension) {
        // The ASCII functions ignore the locale and leave other bytes alone. Digits have no case
        // and are copied as they are, so "p7m" becomes "*.[pP]7[mM]".
        char lower = static_cast<char>(g_ascii_tolower(c)), upper = static_cast<char>(g_ascii_toupper(c));
        if (lower == upper)
            out += c;
        else
            out += std::string("[") + lower + upper + "]";
    }
    return out;
}

constexpr const char* kUriList = "text/uri-list";

// A drag that carries files from another application (drags that start in
// the page itself stay the page's).
bool carriesFiles(GdkDragContext* context) {
    if (gtk_drag_get_source_widget(context) != nullptr) return false;
    // The list is searched by pointer, which works because equal names are interned to the same
    // atom.
    return g_list_find(gdk_drag_context_list_targets(context), gdk_atom_intern_static_string(kUriList)) !=
           nullptr;
}

} // namespace

GtkPlatform::GtkPlatform() : scriptDelivery_(deliversAsScript()) {
    // The connection is made on the keychain queue, so construction does not wait for it;
    // `forbidKeychainInteraction` collects the answer. The promise is shared because a
    // std::function must be copyable and a promise is not.
    auto probe = std::make_shared<std::promise<bool>>();
    secretService_ = probe->get_future();
    keychainQueue_.submit([this, probe] { probe->set_value(keychain_.connect()); });
}

GtkPlatform::~GtkPlatform() = default;

// --- threads ---------------------------------------------------------------

void GtkPlatform::runOnMain(std::function<void()> work) {
    {
        // The work is queued before its idle source is added, so the source finds an entry when it
        // fires. The lock covers the queue only.
        std::lock_guard lock(mainMu_);
        mainWork_.push_back(std::move(work));
    }
    // Default priority, like the events of the window: the core's lines and
    // keychain results are not held back behind idle work such as redraws.
    g_idle_add_full(G_PRIORITY_DEFAULT, &GtkPlatform::runOneOnMain, this, nullptr);
}

// Each source runs at most one piece of work, the oldest, and then removes itself. `runOnMain`
// adds one source per entry, so none is left behind, and other events of the same priority get a
// turn in between.
gboolean GtkPlatform::runOneOnMain(gpointer self) {
    auto* platform = static_cast<GtkPlatform*>(self);
    std::function<void()> work;
    {
        // The lock ends before the work runs, so the work may call `runOnMain` itself without
        // blocking on the mutex.
        std::lock_guard lock(platform->mainMu_);
        if (platform->mainWork_.empty()) return G_SOURCE_REMOVE;
        work = std::move(platform->mainWork_.front());
        platform->mainWork_.pop_front();
    }
    work();
    return G_SOURCE_REMOVE;
}

// Whatever is not meant for `writes` goes to the keychain queue, the one on which the constructor
// also connects `keychain_`.
void GtkPlatform::runOn(Queue queue, std::function<void()> work) {
    (queue == Queue::writes ? writes_ : keychainQueue_).submit(std::move(work));
}

// --- platform facts ----------------------------------------------------------

PlatformFacts GtkPlatform::facts() const {
    return {"linux", "auf diesem Computer", "Das System"};
}

std::string GtkPlatform::homeFolder() const {
    return g_get_home_dir();
}

// --- core ------------------------------------------------------------------

bool GtkPlatform::isExecutable(const std::string& path) {
    struct stat st {};
    // A folder can carry the execute bit as well, hence the test for a regular file. Links are
    // followed, so a link to an executable file passes.
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The child starts right here, during the call. It is of use only if `launch` is later called with
// the same executable and arguments; otherwise `launch` has it terminated and starts a new one.
void GtkPlatform::launchEarly(const LaunchSpec& spec) {
    earlyCore_.emplace(spec, [this](std::function<void()> work) { runOnMain(std::move(work)); });
}

std::shared_ptr<Child> GtkPlatform::launch(const LaunchSpec& spec, ChildEvents events) {
    // The early child is offered once and then forgotten, so later launches start a fresh process.
    // When `adopt` returns null it has not taken `events`, which is why they can still be moved
    // into `launchChild` below.
    if (earlyCore_) {
        auto child = earlyCore_->adopt(spec, events);
        earlyCore_.reset();
        if (child) return child;
    }
    return launchChild(spec, std::move(events),
                       [this](std::function<void()> work) { runOnMain(std::move(work)); });
}

// --- keychain --------------------------------------------------------------

bool GtkPlatform::forbidKeychainInteraction() {
    // Nothing here ever prompts; the keychain is usable when the Secret
    // Service answers.
    if (secretService_.wait_for(kSecretServiceWait) != std::future_status::ready) return false;
    // The answer is there, so this does not block. A refused connection gives false just like the
    // timeout above, and the caller cannot tell them apart.
    return secretService_.get();
}

// --- menu and window -------------------------------------------------------

void GtkPlatform::installMenu(const std::vector<Menu>& menus) {
    // Both objects are kept as members because the window does not exist yet; `setUpWindow`
    // attaches them and leaves out whatever is still null.
    accelerators_ = gtk_accel_group_new();
    menuBar_ = gtk_menu_bar_new();
    for (const Menu& menu : menus) {
        GtkWidget* top = gtk_menu_item_new_with_label(menu.title.c_str());
        GtkWidget* sub = gtk_menu_new();
        gtk_menu_set_accel_group(GTK_MENU(sub), accelerators_);
        for (const MenuItem& item : menu.items) {
            GtkWidget* entry = item.action == MenuAction::separator
                                   ? gtk_separator_menu_item_new()
                                   : gtk_menu_item_new_with_label(item.title.c_str());
            if (item.action != MenuAction::separator) {
                // The number is stored in the pointer itself, so there is nothing to free. An
                // action with the value 0 is stored as null and still reads back as 0.
                g_object_set_data(G_OBJECT(entry), kActionKey,
                                  GINT_TO_POINTER(static_cast<int>(item.action)));
                g_signal_connect(entry, "activate", G_CALLBACK(&GtkPlatform::onMenuItem), this);
                // A key of 0 means no shortcut. Otherwise Ctrl and the key fire the same
                // "activate" signal as a click, so both ways end in `onMenuItem`.
                if (item.key)
                    gtk_widget_add_accelerator(entry, "activate", accelerators_,
                                               gdk_unicode_to_keyval(static_cast<guint32>(item.key)),
                                               GDK_CONTROL_MASK, GTK_ACCEL_VISIBLE);
            }
            gtk_menu_shell_append(GTK_MENU_SHELL(sub), entry);
        }
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), sub);
        gtk_menu_shell_append(GTK_MENU_SHELL(menuBar_), top);
    }
}

void GtkPlatform::onMenuItem(GtkMenuItem* item, gpointer self) {
    auto action = static_cast<MenuAction>(GPOINTER_TO_INT(g_object_get_data(G_OBJECT(item), kActionKey)));
    static_cast<GtkPlatform*>(self)->perform(action);
}

// Editing commands act on the web view and need `setUpWindow` to have run. Closing the only window
// is the same as quitting. Whatever the platform does not handle goes to the application object.
void GtkPlatform::perform(MenuAction action) {
    switch (action) {
    case MenuAction::quit:
    case MenuAction::closeWindow:
        quit();
        break;
    case MenuAction::cut:
        webkit_web_view_execute_editing_command(web_, WEBKIT_EDITING_COMMAND_CUT);
        break;
    case MenuAction::copy:
        webkit_web_view_execute_editing_command(web_, WEBKIT_EDITING_COMMAND_COPY);
        break;
    case MenuAction::paste:
        webkit_web_view_execute_editing_command(web_, WEBKIT_EDITING_COMMAND_PASTE);
        break;
    case MenuAction::selectAll:
        webkit_web_view_execute_editing_command(web_, WEBKIT_EDITING_COMMAND_SELECT_ALL);
        break;
    default:
        if (app_) app_->perform(action);
        break;
    }
}

void GtkPlatform::setUpWindow(const WindowSpec& spec) {
    // An ephemeral context keeps website data in memory, so the page leaves no cache or storage on
    // disk.
    WebKitWebContext* context = webkit_web_context_new_ephemeral();
    g_signal_connect(context, "download-started", G_CALLBACK(&GtkPlatform::onDownload), nullptr);
    bridge_ = webkit_user_content_manager_new();
    // Loading (or compiling) the rules runs on WebKit's own threads; start it
    // first so that it overlaps the creation of the web view and the window.
    compileRules(spec.pageFolderURL);
    // Kept as a member because `removeMessageHandler` needs the same name again. It is also the
    // detail of the signal: "quellhafen" gives "script-message-received::quellhafen", so messages
    // to other handlers would not arrive here.
    handlerName_ = spec.messageHandler;
    std::string signal = "script-message-received::" + handlerName_;
    // Connected before the handler is registered, so that no message can arrive while nobody
    // listens.
    g_signal_connect(bridge_, signal.c_str(), G_CALLBACK(&GtkPlatform::onScriptMessage), this);
    webkit_user_content_manager_register_script_message_handler(bridge_, handlerName_.c_str());
    // The start script goes to the top frame only, while the guard below has to reach all frames
    // to be of use. Both run at document start, before the document's own scripts. The manager
    // holds its own reference, so each script is released after it is added.
    WebKitUserScript* script =
        webkit_user_script_new(spec.startScript.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(bridge_, script);
    webkit_user_script_unref(script);
    // Copied into a string because WebKit expects text that ends in a NUL, which a string_view
    // does not promise.
    std::string guard(kChildFrameGuard);
    script = webkit_user_script_new(guard.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(bridge_, script);
    webkit_user_script_unref(script);

    // Context and content manager can be given only at construction, so the scripts and the
    // message handler are set up before this point. The view keeps its own reference to the
    // context, and the local one is dropped next.
    web_ = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", bridge_, nullptr));
    g_object_unref(context);
    WebKitSettings* settings = webkit_web_view_get_settings(web_);
    // File URLs get no access to other files or origins through scripts, and scripts cannot open
    // windows by themselves. This stands beside the content rules, which limit what loads at all.
    g_object_set(settings, "enable-developer-extras", FALSE, "allow-file-access-from-file-urls", FALSE,
                 "allow-universal-access-from-file-urls", FALSE, "javascript-can-open-windows-automatically",
                 FALSE, nullptr);
    g_signal_connect(web_, "decide-policy", G_CALLBACK(&GtkPlatform::onDecidePolicy), this);
    g_signal_connect(web_, "web-process-terminated", G_CALLBACK(&GtkPlatform::onWebProcessTerminated), this);
    g_signal_connect(web_, "context-menu", G_CALLBACK(&GtkPlatform::onContextMenu), nullptr);
    // Connected before the web view's own handlers run, so a file drag can be
    // taken over (their emission is stopped by returning TRUE or explicitly).
    g_signal_connect(web_, "drag-motion", G_CALLBACK(&GtkPlatform::onDragMotion), nullptr);
    g_signal_connect(web_, "drag-leave", G_CALLBACK(&GtkPlatform::onDragLeave), nullptr);
    g_signal_connect(web_, "drag-drop", G_CALLBACK(&GtkPlatform::onDragDrop), nullptr);
    g_signal_connect(web_, "drag-data-received", G_CALLBACK(&GtkPlatform::onDragDataReceived), this);
    // The minimum also applies to the view itself, so the menu bar above it takes its height from
    // the window and not from the page.
    gtk_widget_set_size_request(GTK_WIDGET(web_), spec.minWidth, spec.minHeight);

    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window_), spec.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window_), spec.width, spec.height);
    gtk_window_set_icon_name(GTK_WINDOW(window_), "de.quellhafen.app");
    GdkGeometry hints{};
    hints.min_width = spec.minWidth;
    hints.min_height = spec.minHeight;
    gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GDK_HINT_MIN_SIZE);
    // Without this group on the window the shortcuts would be shown in the menus but would not
    // fire.
    if (accelerators_) gtk_window_add_accel_group(GTK_WINDOW(window_), accelerators_);
    g_signal_connect(window_, "delete-event", G_CALLBACK(&GtkPlatform::onDeleteWindow), this);

    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    if (menuBar_) gtk_box_pack_start(GTK_BOX(box), menuBar_, FALSE, FALSE, 0);
    // The view expands and fills, so it receives all extra height, while the menu bar keeps its
    // natural one.
    gtk_box_pack_start(GTK_BOX(box), GTK_WIDGET(web_), TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(window_), box);
}

void GtkPlatform::showWindow() {
    gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
    gtk_widget_show_all(window_);
    gtk_window_present(GTK_WINDOW(window_));
    // Focus comes last, once the widgets are shown, so that typing goes to the page and not to the
    // menu bar.
    gtk_widget_grab_focus(GTK_WIDGET(web_));
}

void GtkPlatform::present() {
    // Does nothing before `setUpWindow` has created the window.
    if (window_) gtk_window_present(GTK_WINDOW(window_));
}

gboolean GtkPlatform::onDragMotion(GtkWidget*, GdkDragContext* context, gint, gint, guint time, gpointer) {
    if (!carriesFiles(context)) return FALSE;
    // Tells the source that a copy would be accepted. Returning TRUE then claims the position; for
    // other drags FALSE leaves the decision to the web view.
    gdk_drag_status(context, GDK_ACTION_COPY, time);
    return TRUE;
}

void GtkPlatform::onDragLeave(GtkWidget* widget, GdkDragContext* context, guint, gpointer) {
    // This signal has no return value with which to claim it, so the emission is stopped by name.
    // The web view thus never sees the end of a drag whose motion was kept from it.
    if (carriesFiles(context)) g_signal_stop_emission_by_name(widget, "drag-leave");
}

gboolean GtkPlatform::onDragDrop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time,
                                 gpointer) {
    if (!carriesFiles(context)) return FALSE;
    // The data is only requested here. It arrives later in `onDragDataReceived`, which also
    // finishes the drag; TRUE announces that this will happen.
    gtk_drag_get_data(widget, context, gdk_atom_intern_static_string(kUriList), time);
    return TRUE;
}

void GtkPlatform::onDragDataReceived(GtkWidget* widget, GdkDragContext* context, gint, gint,
                                     GtkSelectionData* data, guint, guint time, gpointer self) {
    if (!carriesFiles(context)) return;
    g_signal_stop_emission_by_name(widget, "drag-data-received");
    std::vector<std::string> paths;
    // Null when the data holds no list of URIs. The loop and g_strfreev both accept that, and the
    // drop then ends as failed with no paths.
    gchar** uris = gtk_selection_data_get_uris(data);
    for (gchar** uri = uris; uri && *uri; ++uri) {
        // Local files only; anything else is left out.
        gchar* path = g_filename_from_uri(*uri, nullptr, nullptr);
        if (path) paths.emplace_back(path);
        g_free(path);
    }
    g_strfreev(uris);
    // Success means that at least one local path was found. The FALSE says that the source must
    // not delete its files, since the drop is a copy.
    gtk_drag_finish(context, !paths.empty(), FALSE, time);
    auto* platform = static_cast<GtkPlatform*>(self);
    if (platform->app_) platform->app_->filesDropped(paths);
}

gboolean GtkPlatform::onDeleteWindow(GtkWidget*, GdkEvent*, gpointer self) {
    static_cast<GtkPlatform*>(self)->quit();
    // TRUE keeps GTK from destroying the window on its own, so it still exists while `quit` lets
    // the application object finish.
    return TRUE;
}

void GtkPlatform::quit() {
    if (quitting_) return;
    // Set before anything else, so a second close request or a call back into `quit` during the
    // shutdown returns at once and `willTerminate` runs only once.
    quitting_ = true;
    // A start that failed before the application launched its core.
    if (earlyCore_) earlyCore_->discard();
    // Runs before the main loop is told to stop, so the application object ends its work while the
    // platform is still whole.
    if (app_) app_->willTerminate();
    gtk_main_quit();
}

// Blocks the caller until the dialog is closed, but runs a nested main loop meanwhile, so work
// posted with `runOnMain` can still run during the alert. The texts are passed through "%s", so a
// percent sign in them is not read as a format. Before the window exists the dialog has no parent.
void GtkPlatform::showAlert(const AlertSpec& spec) {
    GtkWidget* dialog = gtk_message_dialog_new(window_ ? GTK_WINDOW(window_) : nullptr, GTK_DIALOG_MODAL,
                                               spec.critical ? GTK_MESSAGE_ERROR : GTK_MESSAGE_INFO,
                                               GTK_BUTTONS_NONE, "%s", spec.message.c_str());
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", spec.informative.c_str());
    gtk_dialog_add_button(GTK_DIALOG(dialog), spec.button.c_str(), GTK_RESPONSE_OK);
    gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
}

// --- page ------------------------------------------------------------------

void GtkPlatform::loadPage(const std::string& pageURL, const std::string& folderURL) {
    // Loads wait until the rules that keep the page inside its folder are
    // compiled and installed.
    pendingPage_ = pageURL;
    // While the rules are compiling nothing more is needed: `installRules` loads whatever
    // `pendingPage_` holds then, so the latest call wins. After a failure nothing is loaded,
    // because the application is quitting.
    if (filterState_ == FilterState::installed)
        webkit_web_view_load_uri(web_, pendingPage_.c_str());
    else if (filterState_ == FilterState::none)
        compileRules(folderURL);
}

void GtkPlatform::compileRules(const std::string& folderURL) {
    // Set before the request starts, so a `loadPage` that comes in the meantime waits and does not
    // begin a second compilation.
    filterState_ = FilterState::compiling;
    gchar* folder = g_build_filename(g_get_user_cache_dir(), "Quellhafen", "content-rules", nullptr);
    filterStore_ = webkit_user_content_filter_store_new(folder);
    g_free(folder);
    // Kept as a member because the store answers later, and `onRulesLoaded` may need the text to
    // compile it.
    rulesSource_ = folderOnlyRules(folderURL);
    // Compiled rules are kept under a name derived from their text, so a start
    // with unchanged rules loads them instead of compiling them again.
    gchar* digest = g_compute_checksum_for_data(
        G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(rulesSource_.data()), rulesSource_.size());
    rulesName_ = std::string("dashboard-") + digest;
    g_free(digest);
    // Returns at once; the result comes to `onRulesLoaded` on the main loop. Changed rules have
    // another digest and therefore another name, so an outdated compiled list is not found.
    webkit_user_content_filter_store_load(filterStore_, rulesName_.c_str(), nullptr,
                                          &GtkPlatform::onRulesLoaded, this);
}

void GtkPlatform::onRulesLoaded(GObject* store, GAsyncResult* result, gpointer self) {
    auto* platform = static_cast<GtkPlatform*>(self);
    // No error is asked for, since a failed load has only one consequence: the rules are compiled
    // from their source.
    WebKitUserContentFilter* filter = webkit_user_content_filter_store_load_finish(
        WEBKIT_USER_CONTENT_FILTER_STORE(store), result, nullptr);
    if (filter) {
        platform->installRules(filter);
        return;
    }
    // Not compiled yet (or unreadable): compile and keep them.
    GBytes* source = g_bytes_new(platform->rulesSource_.data(), platform->rulesSource_.size());
    // Saving compiles the rules and stores them under the same name, so the next start with this
    // text can load them. The bytes are a reference-counted copy, which allows the local reference
    // to be dropped right after the call.
    webkit_user_content_filter_store_save(platform->filterStore_, platform->rulesName_.c_str(), source,
                                          nullptr, &GtkPlatform::onRulesCompiled, platform);
    g_bytes_unref(source);
}

void GtkPlatform::onRulesCompiled(GObject* store, GAsyncResult* result, gpointer self) {
    auto* platform = static_cast<GtkPlatform*>(self);
    GError* error = nullptr;
    WebKitUserContentFilter* filter =
        webkit_user_content_filter_store_save_finish(WEBKIT_USER_CONTENT_FILTER_STORE(store), result, &error);
    if (!filter) {
        // Without the rules the page is not shown: it would not be confined.
        platform->filterState_ = FilterState::failed;
        // The alert is filled before the error is cleared, because its text may come from
        // error->message. If there is no error object, the general reason for this system is
        // shown.
        AlertSpec alert{std::string(kStartFailureMessage),
                        error ? error->message : startFailureReason(platform->facts().system),
                        std::string(kStartFailureButton), true};
        g_clear_error(&error);
        // Waits until the user has closed the alert; only then does the application quit.
        platform->showAlert(alert);
        platform->quit();
        return;
    }
    platform->installRules(filter);
}

void GtkPlatform::installRules(WebKitUserContentFilter* filter) {
    // Added before any load below, so the first page is already subject to the rules. The manager
    // keeps its own reference to the filter.
    webkit_user_content_manager_add_filter(bridge_, filter);
    webkit_user_content_filter_unref(filter);
    g_clear_object(&filterStore_);
    filterState_ = FilterState::installed;
    // Empty when the rules were ready before the first `loadPage`. That call then finds the state
    // `installed` and loads the page itself.
    if (!pendingPage_.empty()) webkit_web_view_load_uri(web_, pendingPage_.c_str());
}

void GtkPlatform::deliverToPage(const std::string& base64) {
    if (scriptDelivery_) {
        // For comparison in benchmarks only: a script built around the text.
        std::string script = "window.Quellhafen && window.Quellhafen.receive('" + base64 + "')";
        // The text can stand between single quotes as it is, because the Base64 alphabet has
        // neither quotes nor backslashes. No callback is given, so the result is ignored.
        webkit_web_view_evaluate_javascript(web_, script.data(), static_cast<gssize>(script.size()), nullptr,
                                            nullptr, nullptr, nullptr, nullptr);
        return;
    }
    // The text travels as a function argument: the engine neither parses it as
    // source nor keeps a script of tens of megabytes around.
    static constexpr std::string_view kBody = "if (window.Quellhafen) window.Quellhafen.receive(line);";
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
    // The key has to match the variable `line` in kBody. Base64 is plain ASCII and so meets the
    // demand of a GVariant string for valid UTF-8.
    g_variant_builder_add(&args, "{sv}", "line", g_variant_new_string(base64.c_str()));
    webkit_web_view_call_async_javascript_function(web_, kBody.data(), static_cast<gssize>(kBody.size()),
                                                   g_variant_builder_end(&args), nullptr, nullptr, nullptr,
                                                   nullptr, nullptr);
}

void GtkPlatform::removeMessageHandler() {
    // Uses the name stored by `setUpWindow`; before that call there is no manager and nothing to
    // remove.
    if (bridge_) webkit_user_content_manager_unregister_script_message_handler(bridge_, handlerName_.c_str());
}

void GtkPlatform::onScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self) {
    auto* platform = static_cast<GtkPlatform*>(self);
    if (!platform->app_) return;
    PageMessage message;
    // WebKitGTK does not say which frame posted. Child frames load no
    // document (content rules) and have no message handlers (frame guard),
    // so a message comes from the main frame, whose document is checked.
    message.mainFrame = true;
    // Null before the first load. The empty text used instead is not a file URL, so
    // `standardizedFilePath` gives no path for it.
    const gchar* uri = webkit_web_view_get_uri(platform->web_);
    message.frameURL = uri ? uri : "";
    gchar* text = jsc_value_to_json(webkit_javascript_result_get_js_value(result), 0);
    // Null for values that have no JSON form, such as undefined. Such a message is dropped without
    // an answer, as is one whose text does not parse.
    if (!text) return;
    auto body = json::parse(text);
    g_free(text);
    if (!body) return;
    message.body = std::move(*body);
    platform->app_->didReceiveScriptMessage(message);
}

gboolean GtkPlatform::onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer self) {
    auto* platform = static_cast<GtkPlatform*>(self);
    // Requests for a new window are refused whatever their target, without asking the application
    // object.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    // FALSE leaves the remaining kind, the decision about a response, to WebKit's default. TRUE on
    // the other paths says that the decision was made here.
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const gchar* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // Refusal is the default: without an application object or a URI the navigation is ignored.
    if (platform->app_ && uri && platform->app_->decidePolicyForNavigation(uri))
        webkit_policy_decision_use(decision);
    else
        webkit_policy_decision_ignore(decision);
    return TRUE;
}

void GtkPlatform::onWebProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self) {
    auto* platform = static_cast<GtkPlatform*>(self);
    if (platform->app_) platform->app_->webContentProcessDidTerminate();
}

gboolean GtkPlatform::onContextMenu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                                    gpointer) {
    // Only editing entries: no "open link", "save", "download" or "reload".
    GList* items = g_list_copy(webkit_context_menu_get_items(menu));
    // Runs over a copy of the list, because removing an entry changes the menu's own list during
    // the loop. The copy is shallow, so only its links are freed afterwards.
    for (GList* it = items; it; it = it->next) {
        auto* item = WEBKIT_CONTEXT_MENU_ITEM(it->data);
        if (!webkit_context_menu_item_is_separator(item) &&
            !keepInContextMenu(webkit_context_menu_item_get_stock_action(item)))
            webkit_context_menu_remove(menu, item);
    }
    g_list_free(items);
    // TRUE suppresses the menu, so an empty one does not pop up.
    return webkit_context_menu_get_n_items(menu) == 0;
}

void GtkPlatform::onDownload(WebKitWebContext*, WebKitDownload* download, gpointer) {
    // Connected to the context and without conditions, so whatever download starts there is
    // stopped.
    webkit_download_cancel(download);
}

// --- import panel and help targets -----------------------------------------

void GtkPlatform::showOpenPanel(const OpenPanelSpec& spec, OpenPanelDone done) {
    // The panel does not block: this method returns once the dialog is shown, and `done` runs
    // later from the response handler.
    GtkWidget* dialog = gtk_file_chooser_dialog_new(
        spec.title.c_str(), GTK_WINDOW(window_), GTK_FILE_CHOOSER_ACTION_OPEN, "Abbrechen",
        GTK_RESPONSE_CANCEL, spec.prompt.c_str(), GTK_RESPONSE_ACCEPT, nullptr);
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    // The chooser has no message area of its own: the message stands below the list.
    GtkWidget* message = gtk_label_new(spec.message.c_str());
    gtk_widget_set_halign(message, GTK_ALIGN_START);
    gtk_file_chooser_set_extra_widget(GTK_FILE_CHOOSER(dialog), message);
    if (!spec.folder.empty())
        gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), spec.folder.c_str());
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), spec.multiple);
    gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(dialog), TRUE);
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, "E-Mail-Dateien");
    for (const std::string& extension : spec.extensions)
        gtk_file_filter_add_pattern(filter, anyCasePattern(extension).c_str());
    gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog), filter);

    // The C signal carries a single pointer, so the callback moves to the heap. The destroy
    // function given below deletes it together with the handler, even if no response ever came.
    auto* callback = new OpenPanelDone(std::move(done));
    g_signal_connect_data(
        dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
            auto* finish = static_cast<OpenPanelDone*>(data);
            std::vector<std::string> paths;
            // Cancelling and closing the dialog both arrive as another response and lead to
            // `run(false, {})`.
            bool confirmed = response == GTK_RESPONSE_ACCEPT;
            if (confirmed) {
                GSList* files = gtk_file_chooser_get_files(GTK_FILE_CHOOSER(d));
                for (GSList* it = files; it; it = it->next) {
                    gchar* path = g_file_get_path(G_FILE(it->data));
                    // A chosen file without a local path is kept as an empty text, so the number
                    // of entries equals the number of files chosen: three files, one of them
                    // without a path, still give three entries.
                    paths.emplace_back(path ? path : "");
                    g_free(path);
                }
                g_slist_free_full(files, g_object_unref);
            }
            // Moved out first, because destroying the dialog releases the handler that owns
            // `finish`. The dialog is gone before the callback runs, so that one may open another
            // panel or an alert.
            OpenPanelDone run = std::move(*finish);
            gtk_widget_destroy(GTK_WIDGET(d));
            run(confirmed, std::move(paths));
        }),
        callback, +[](gpointer data, GClosure*) { delete static_cast<OpenPanelDone*>(data); },
        static_cast<GConnectFlags>(0));
    gtk_widget_show(dialog);
}

void GtkPlatform::showSavePanel(const SavePanelSpec& spec, SavePanelDone done) {
    GtkWidget* dialog = gtk_file_chooser_dialog_new(
        spec.title.c_str(), GTK_WINDOW(window_), GTK_FILE_CHOOSER_ACTION_SAVE, "Abbrechen",
        GTK_RESPONSE_CANCEL, spec.prompt.c_str(), GTK_RESPONSE_ACCEPT, nullptr);
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    // Lets Enter in the name field save, like a click on the button.
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    // The chooser asks about an existing file before it reports acceptance, so a path that reaches
    // `done` has already been confirmed.
    gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(dialog), TRUE);
    gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(dialog), TRUE);
    if (!spec.folder.empty())
        gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), spec.folder.c_str());
    // Sets only the suggested text and does not require the file to exist, unlike selecting a
    // file.
    gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(dialog), spec.name.c_str());

    auto* callback = new SavePanelDone(std::move(done));
    g_signal_connect_data(
        dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
            auto* finish = static_cast<SavePanelDone*>(data);
            // Stays empty on cancel and also when the choice has no local file name; the callback
            // sees no difference between the two.
            std::optional<std::string> path;
            if (response == GTK_RESPONSE_ACCEPT) {
                if (gchar* chosen = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d))) {
                    path = chosen;
                    g_free(chosen);
                }
            }
            // Same order as in the open panel: take the callback, destroy the dialog, then run it.
            SavePanelDone run = std::move(*finish);
            gtk_widget_destroy(GTK_WIDGET(d));
            run(std::move(path));
        }),
        callback, +[](gpointer data, GClosure*) { delete static_cast<SavePanelDone*>(data); },
        static_cast<GConnectFlags>(0));
    gtk_widget_show(dialog);
}

// --- notifications and the Mail app ------------------------------------------

void GtkPlatform::useApplication(GApplication* instance) {
    // Without a registered application `instance_` stays null, and `showNotification` then does
    // nothing.
    if (!instance || !g_application_get_is_registered(instance)) return;
    instance_ = instance;
    // The name has to match "app.notice" in `showNotification`, where "app." stands for the
    // application's own actions. The string type is that of the target sent along with it.
    GSimpleAction* notice = g_simple_action_new("notice", G_VARIANT_TYPE_STRING);
    g_signal_connect(notice, "activate", G_CALLBACK(&GtkPlatform::onNoticeAction), this);
    g_action_map_add_action(G_ACTION_MAP(instance_), G_ACTION(notice));
    g_object_unref(notice);
}

void GtkPlatform::showNotification(const NotificationSpec& spec) {
    if (!instance_) return;
    GNotification* notification = g_notification_new(spec.title.c_str());
    g_notification_set_body(notification, spec.body.c_str());
    // The target travels inside the notification and comes back unchanged in `onNoticeAction` on a
    // click, so nothing has to be remembered here.
    g_notification_set_default_action_and_target_value(notification, "app.notice",
                                                       g_variant_new_string(spec.target.c_str()));
    // The same id replaces the previous notification of its kind.
    g_application_send_notification(instance_, spec.tag.c_str(), notification);
    g_object_unref(notification);
}

void GtkPlatform::onNoticeAction(GSimpleAction*, GVariant* target, gpointer self) {
    auto* platform = static_cast<GtkPlatform*>(self);
    // The type is checked first because g_variant_get_string may be called only on a value of a
    // string type.
    if (!platform->app_ || !target || !g_variant_is_of_type(target, G_VARIANT_TYPE_STRING)) return;
    platform->app_->noticeClicked(g_variant_get_string(target, nullptr));
}

bool GtkPlatform::openInMail(const std::string&) {
    // There is no way here to open a message by its Message-ID, so the answer is false for any
    // message and nothing is launched.
    return false;
}

bool GtkPlatform::openURL(const std::string& url) {
    GError* error = nullptr;
    // Hands the URL to the desktop's default program for its scheme. The result says whether that
    // launch succeeded; the error's text is dropped.
    gboolean opened = g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error);
    g_clear_error(&error);
    return opened;
}

bool GtkPlatform::openApplication(const std::string&) {
    // The only application target is the Mail app of macOS.
    return false;
}

} // namespace qh::shell::gtk
