/*
 * Builds a GTK file chooser dialog from OpenPanelOptions and reports the user's answer through a
 * callback. show_open_panel configures the dialog: the action, multiple selection, an optional
 * message line, the start folder, a proposed file and an extension filter. It then moves the
 * callback to the heap, ties it to the response signal and shows the dialog without waiting.
 * on_response collects the names, clears the heap callback so it can run only once, schedules the
 * dialog's destruction and then calls it.
 */
#include "framework/gtk/file_chooser.hpp"

#include <filesystem>
#include <string>
#include <utility>

#include "framework/base/glob.hpp"

namespace dn::gtk {
namespace {
// "*.ext" with every ASCII letter matched in either case.
std::string extension_pattern(const std::string& extension) {
  return "*." + escape_glob(extension, true);
}

// Resolves relative text against the current directory, so "docs" becomes "<cwd>/docs". If that
// fails, the text is returned unchanged.
std::string absolute_text(const std::string& path) {
  std::error_code ec;
  auto absolute = std::filesystem::absolute(path, ec);
  return ec ? path : absolute.string();
}

void on_response(GtkDialog* dialog, gint response, gpointer data) {
  auto* done = static_cast<OpenPanelDone*>(data);
  // Stays empty on cancel or close. An accepted dialog gives a vector, even one with no names.
  std::optional<std::vector<std::string>> picked;
  if (response == GTK_RESPONSE_ACCEPT) {
    picked.emplace();
    // Each name is copied into a std::string before the list and its strings are freed.
    GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    for (GSList* it = names; it; it = it->next) {
      picked->emplace_back(static_cast<const char*>(it->data));
    }
    g_slist_free_full(names, g_free);
  }
  // Moving out and nulling the stored callback stops a later response from calling it twice. The
  // heap object itself is deleted by the signal's destroy notify.
  OpenPanelDone callback = std::move(*done);
  *done = nullptr;
  // Destroyed on a later turn: the key or click that closed it is still
  // being delivered.
  gtk_widget_hide(GTK_WIDGET(dialog));
  // The extra reference keeps the dialog alive until the idle callback destroys it; the unref
  // there balances it.
  g_idle_add(
      [](gpointer widget) -> gboolean {
        gtk_widget_destroy(GTK_WIDGET(widget));
        g_object_unref(widget);
        return G_SOURCE_REMOVE;
      },
      g_object_ref(dialog));
  // Runs after the hide, so the dialog is off screen when the caller acts.
  if (callback) callback(std::move(picked));
}
}  // namespace

void show_open_panel(GtkWindow* parent, const OpenPanelOptions& options, OpenPanelDone done) {
  // Folder mode also disables the proposed file name and the extension filter below.
  GtkFileChooserAction action =
      options.folders ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
  GtkWidget* dialog =
      gtk_file_chooser_dialog_new("Open", parent, action, "_Cancel", GTK_RESPONSE_CANCEL, "_Open",
                                  GTK_RESPONSE_ACCEPT, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  gtk_file_chooser_set_select_multiple(chooser, options.multiple);
  gtk_file_chooser_set_create_folders(chooser, options.can_create_folders);
  // Restricting the chooser to local files means every answered name is a local filename.
  gtk_file_chooser_set_local_only(chooser, TRUE);
  if (options.message) {
    // A line above the file list, not the window's title.
    GtkWidget* label = gtk_label_new(options.message->c_str());
    gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
    gtk_widget_set_margin_top(label, 6);
    gtk_widget_set_margin_bottom(label, 6);
    GtkWidget* area = gtk_dialog_get_content_area(GTK_DIALOG(dialog));
    gtk_box_pack_start(GTK_BOX(area), label, FALSE, FALSE, 0);
    // Moving the label to position 0 puts it above the chooser in the content area.
    gtk_box_reorder_child(GTK_BOX(area), label, 0);
    gtk_widget_show(label);
  }
  if (options.folder) {
    gtk_file_chooser_set_current_folder(chooser, absolute_text(*options.folder).c_str());
  }
  if (options.file_name && !options.folders) {
    // An open chooser has no name entry; selecting the file proposes it
    // when it exists in the starting folder.
    std::filesystem::path proposed =
        std::filesystem::path(options.folder ? absolute_text(*options.folder) : ".") /
        *options.file_name;
    gtk_file_chooser_select_filename(chooser, proposed.c_str());
  }
  // Builds one filter holding a pattern per extension. Made current, it shows only files matching
  // any of them.
  if (!options.folders && !options.extensions.empty()) {
    GtkFileFilter* filter = gtk_file_filter_new();
    for (const std::string& extension : options.extensions) {
      gtk_file_filter_add_pattern(filter, extension_pattern(extension).c_str());
    }
    gtk_file_chooser_set_filter(chooser, filter);
  }
  // The callback lives on the heap because the dialog outlives this call.
  auto* heap = new OpenPanelDone(std::move(done));
  g_signal_connect_data(
      dialog, "response", G_CALLBACK(on_response), heap,
      [](gpointer data, GClosure*) { delete static_cast<OpenPanelDone*>(data); }, GConnectFlags(0));
  gtk_widget_show(dialog);
}
}  // namespace dn::gtk
