// A window at the top left of the screen that drags the files named on its
// command line, for the application test: a press on it and a move onto
// another application's window drop them there, as from a file manager.
#include <string>
#include <vector>

#include <gtk/gtk.h>

namespace {

void provideUris(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer files) {
    std::vector<gchar*> list;
    for (std::string& uri : *static_cast<std::vector<std::string>*>(files))
        list.push_back(uri.data());
    list.push_back(nullptr);
    gtk_selection_data_set_uris(data, list.data());
}

} // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    std::vector<std::string> uris;
    for (int i = 1; i < argc; ++i) {
        gchar* uri = g_filename_to_uri(argv[i], nullptr, nullptr);
        if (uri) uris.emplace_back(uri);
        g_free(uri);
    }
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "qh-drag-source");
    gtk_window_set_default_size(GTK_WINDOW(window), 100, 100);
    gtk_window_move(GTK_WINDOW(window), 0, 0);
    GtkWidget* area = gtk_event_box_new();
    gtk_container_add(GTK_CONTAINER(window), area);
    GtkTargetEntry target{const_cast<gchar*>("text/uri-list"), 0, 0};
    gtk_drag_source_set(area, GDK_BUTTON1_MASK, &target, 1, GDK_ACTION_COPY);
    g_signal_connect(area, "drag-data-get", G_CALLBACK(&provideUris), &uris);
    g_signal_connect(window, "destroy", G_CALLBACK(&gtk_main_quit), nullptr);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
