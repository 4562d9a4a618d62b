// QuellhafenApp on Linux: the shell logic on GTK, WebKitGTK and libsecret.
// The core, the page folder and the bridge script lie beside the executable.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <pwd.h>
#include <unistd.h>

#include "core/base/core_dumps.hpp"
#include "shell/gtk/gtk_platform.hpp"
#include "shell/settings.hpp"

namespace {

namespace fs = std::filesystem;
using namespace qh::shell;

fs::path executableFolder() {
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::current_path() : self.parent_path();
}

// $XDG_DATA_HOME when it is absolute, else ~/.local/share.
fs::path dataHome() {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg && fs::path(xdg).is_absolute()) return xdg;
    const char* home = std::getenv("HOME");
    if (!home || !*home) {
        const passwd* pw = ::getpwuid(::getuid());
        home = pw ? pw->pw_dir : "/";
    }
    return fs::path(home) / ".local" / "share";
}

} // namespace

int main(int argc, char** argv) {
    (void)qh::disableCoreDumps();
    std::signal(SIGPIPE, SIG_IGN);
    g_set_prgname("de.quellhafen.app");
    gtk_init(&argc, &argv);
    g_set_application_name(std::string(kDefaultTitle).c_str());

    // One application, one window: a second start asks the running one to
    // come to the front and ends. Without a session bus each start runs alone.
    GtkApplication* instance =
        gtk_application_new(std::string(kAppIdentifier).c_str(), static_cast<GApplicationFlags>(0));
    GError* error = nullptr;
    if (!g_application_register(G_APPLICATION(instance), nullptr, &error)) {
        g_clear_error(&error);
    } else if (g_application_get_is_remote(G_APPLICATION(instance))) {
        g_application_activate(G_APPLICATION(instance));
        if (GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(instance)))
            g_dbus_connection_flush_sync(bus, nullptr, nullptr);
        g_object_unref(instance);
        return 0;
    }

    fs::path folder = executableFolder();
    AppPaths paths{(folder / kCoreExecutable).string(), (folder / kAppleScript).string(),
                   (dataHome() / "Quellhafen" / "state.json").string(), (folder / kPageFolder).string()};

    gtk::GtkPlatform platform;
    auto app = QuellhafenApp::create(platform, std::move(paths), {"", QH_APP_VERSION});
    // The core starts while the window and the web view are set up.
    platform.launchEarly(app->coreLaunchSpec());
    platform.attach(app);
    platform.useApplication(G_APPLICATION(instance));
    g_signal_connect(instance, "activate", G_CALLBACK(+[](GApplication*, gpointer data) {
                         static_cast<gtk::GtkPlatform*>(data)->present();
                     }),
                     &platform);
    app->didFinishLaunching();
    gtk_main();
    // The core has been asked to end. Threads of the queues and pipe readers
    // may still be blocked; end without running destructors under them.
    std::fflush(nullptr);
    std::_Exit(0);
}
