// A desktop notification server for the application test, on the test's own
// session bus: it owns org.freedesktop.Notifications, answers Notify,
// GetCapabilities, GetServerInformation and CloseNotification, and appends
// every notification it receives as one JSON line to the file named on its
// command line. SIGUSR1 stands for a click on the notification of the newest
// Notify call and SIGUSR2 for one on that of the call before it: the server
// emits ActionInvoked(id, "default") as a notification daemon does.
#include <cstdio>
#include <string>

#include <gio/gio.h>
#include <glib-unix.h>

namespace {

// GDBus checks the argument types of incoming calls against this description before calling
// `onMethod`, which can therefore unpack them without checks of its own. A changed signature here
// has to be matched by the format strings there.
constexpr const char* kIntrospection = R"(
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
  </interface>
</node>)";

constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";

// Shared by the method handler and the signal callbacks, which all run on the main loop and so
// need no lock. Ids start at 1, which leaves 0 in `lastId` and `previousId` to mean that there is
// no such notification yet.
struct Server {
    std::string log;
    GDBusConnection* bus = nullptr;
    guint32 previousId = 0;
    guint32 lastId = 0;
    guint32 nextId = 1;
};

std::string jsonText(const char* text) {
    std::string out = "\"";
    for (const char* p = text; *p; ++p) {
        // Where `char` is signed, the bytes of an umlaut would be negative and pass the `< 0x20`
        // test below; the cast prevents that.
        const auto c = static_cast<unsigned char>(*p);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

void record(const Server& server, const std::string& line) {
    // Opened and closed for each line, so a reader of the file finds a line as soon as this
    // returns. If the file cannot be opened, the line is dropped and the D-Bus call is still
    // answered.
    if (FILE* f = std::fopen(server.log.c_str(), "a")) {
        std::fputs((line + "\n").c_str(), f);
        std::fclose(f);
    }
}

// Each branch answers the invocation exactly once; a branch that did not would leave the caller
// waiting for its timeout.
void onMethod(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
              GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* server = static_cast<Server*>(data);
    const std::string name = method;
    if (name == "Notify") {
        const gchar *app = nullptr, *icon = nullptr, *title = nullptr, *body = nullptr;
        guint32 replaces = 0;
        GVariantIter* actions = nullptr;
        GVariant* hints = nullptr;
        gint32 timeout = 0;
        // The `&s` strings point into `parameters` and must not be freed. The iterator and the
        // hints are owned here and released below.
        g_variant_get(parameters, "(&su&s&s&sas@a{sv}i)", &app, &replaces, &icon, &title, &body, &actions,
                      &hints, &timeout);
        std::string actionList = "[";
        const gchar* action = nullptr;
        while (g_variant_iter_next(actions, "&s", &action)) {
            // The list starts as "[", so a size above 1 means that an entry is already there and a
            // comma is due.
            if (actionList.size() > 1) actionList += ",";
            actionList += jsonText(action);
        }
        actionList += "]";
        g_variant_iter_free(actions);
        g_variant_unref(hints);
        // A replacement keeps its id and uses up no new one: after ids 1 and 2, a call that
        // replaces 1 gets 1 again, and the next new notification gets 3.
        const guint32 id = replaces ? replaces : server->nextId++;
        // Follows the order of calls, not of ids: after 1, 2 and a replacement of 1, the newest is
        // 1 and the previous is 2. Must come before `lastId` is overwritten.
        server->previousId = server->lastId;
        server->lastId = id;
        // Written before the reply, so a caller that has its id can rely on the line having been
        // handled.
        record(*server, "{\"id\":" + std::to_string(id) + ",\"replaces\":" + std::to_string(replaces) +
                            ",\"app\":" + jsonText(app) + ",\"title\":" + jsonText(title) +
                            ",\"body\":" + jsonText(body) + ",\"actions\":" + actionList + "}");
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", id));
    } else if (name == "GetCapabilities") {
        const gchar* capabilities[] = {"actions", "body", nullptr};
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", capabilities));
    } else if (name == "GetServerInformation") {
        g_dbus_method_invocation_return_value(invocation,
                                              g_variant_new("(ssss)", "qh-test", "Quellhafen", "1", "1.2"));
    } else if (name == "CloseNotification") {
        guint32 id = 0;
        g_variant_get(parameters, "(u)", &id);
        record(*server, "{\"closed\":" + std::to_string(id) + "}");
        g_dbus_method_invocation_return_value(invocation, nullptr);
    } else {
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod",
                                                   name.c_str());
    }
}

void click(const Server& server, guint32 id) {
    // Zero means that too few notifications have arrived, and the click is ignored. The null
    // destination below broadcasts the signal to whoever subscribed.
    if (id)
        g_dbus_connection_emit_signal(server.bus, nullptr, kPath, kInterface, "ActionInvoked",
                                      g_variant_new("(us)", id, "default"), nullptr);
}

gboolean onClickNewest(gpointer data) {
    auto* server = static_cast<Server*>(data);
    click(*server, server->lastId);
    // Keeps the signal source installed, so that later signals count as clicks too.
    return G_SOURCE_CONTINUE;
}

gboolean onClickPrevious(gpointer data) {
    auto* server = static_cast<Server*>(data);
    click(*server, server->previousId);
    return G_SOURCE_CONTINUE;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: qh_notification_server <log file>\n", stderr);
        return 2;
    }
    Server server;
    server.log = argv[1];
    GError* error = nullptr;
    server.bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!server.bus) {
        std::fprintf(stderr, "no session bus: %s\n", error->message);
        return 1;
    }
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    static const GDBusInterfaceVTable vtable = {onMethod, nullptr, nullptr, {}};
    // The object is registered before the name is requested, so a client that sees the name owned
    // also finds the object. `server` lives in this frame, which lasts as long as the loop runs.
    if (!g_dbus_connection_register_object(server.bus, kPath, node->interfaces[0], &vtable, &server, nullptr,
                                           &error)) {
        std::fprintf(stderr, "cannot register: %s\n", error->message);
        return 1;
    }
    // GLib runs these callbacks from the main loop, not inside the signal handler itself, so they
    // may use D-Bus and `server` freely.
    g_unix_signal_add(SIGUSR1, &onClickNewest, &server);
    g_unix_signal_add(SIGUSR2, &onClickPrevious, &server);
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    g_bus_own_name_on_connection(
        server.bus, kInterface, G_BUS_NAME_OWNER_FLAGS_NONE, nullptr,
        +[](GDBusConnection*, const gchar*, gpointer loop) {
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
        },
        loop, nullptr);
    g_main_loop_run(loop);
    // Only reached when the name is lost (or was never won).
    std::fputs("lost the notification service name\n", stderr);
    return 1;
}
