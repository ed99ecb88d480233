// Another program to drag from, for the end-to-end tests: a GTK window
// titled "dn-drag-source" at the top left of the screen whose whole area
// drags the paths named on the command line as text/uri-list. It prints
// "ready" once the window is on screen and ends when the drag does.
#include <gtk/gtk.h>
#include <stdio.h>

namespace {
void on_data_get(GtkWidget*, GdkDragContext*, GtkSelectionData* selection, guint, guint,
                 gpointer uris) {
  gtk_selection_data_set_uris(selection, static_cast<gchar**>(uris));
}

gboolean on_mapped(GtkWidget*, GdkEvent*, gpointer) {
  puts("ready");
  fflush(stdout);
  return FALSE;
}
}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GPtrArray* uris = g_ptr_array_new();
  for (int i = 1; i < argc; ++i) {
    gchar* uri = g_filename_to_uri(argv[i], nullptr, nullptr);
    if (!uri) {
      fprintf(stderr, "not an absolute path: %s\n", argv[i]);
      return 2;
    }
    g_ptr_array_add(uris, uri);
  }
  g_ptr_array_add(uris, nullptr);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "dn-drag-source");
  gtk_window_set_default_size(GTK_WINDOW(window), 200, 150);
  gtk_window_move(GTK_WINDOW(window), 0, 0);
  GtkWidget* area = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(window), area);
  GtkTargetEntry targets[] = {{const_cast<gchar*>("text/uri-list"), 0, 0}};
  gtk_drag_source_set(area, GDK_BUTTON1_MASK, targets, 1, GDK_ACTION_COPY);
  g_signal_connect(area, "drag-data-get", G_CALLBACK(on_data_get), uris->pdata);
  g_signal_connect(area, "drag-end", G_CALLBACK(gtk_main_quit), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  g_signal_connect(window, "map-event", G_CALLBACK(on_mapped), nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  g_strfreev(reinterpret_cast<gchar**>(g_ptr_array_free(uris, FALSE)));
  return 0;
}
