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

    fs::path folder = executableFolder();
    AppPaths paths{(folder / kCoreExecutable).string(), (folder / kAppleScript).string(),
                   (dataHome() / "Quellhafen" / "state.json").string(), (folder / kPageFolder).string()};

    gtk::GtkPlatform platform;
    auto app = QuellhafenApp::create(platform, std::move(paths), {"", QH_APP_VERSION});
    platform.attach(app);
    app->didFinishLaunching();
    gtk_main();
    // The core has been asked to end. Threads of the queues and pipe readers
    // may still be blocked; end without running destructors under them.
    std::fflush(nullptr);
    std::_Exit(0);
}
