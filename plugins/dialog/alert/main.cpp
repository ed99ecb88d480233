// dunmar-alert: the free-standing message dialog of the dialog plugin, run as
// a child process so that the program's main thread can wait for it.
//
//   dunmar-alert KIND TITLE MESSAGE BUTTON [BUTTON...]
//
// KIND is info, warning or error. Every text is shown as given (no markup, no
// mnemonics); the first button is the default one. The label of the chosen
// button is written to standard output; a dismissal writes nothing. Exit
// status 0 once answered, 2 for a bad command line, 3 without a display.
#include <gtk/gtk.h>

#include <cstdio>
#include <cstring>

namespace {
GtkMessageType message_type(const char* kind) {
  if (std::strcmp(kind, "warning") == 0) return GTK_MESSAGE_WARNING;
  if (std::strcmp(kind, "error") == 0) return GTK_MESSAGE_ERROR;
  return GTK_MESSAGE_INFO;
}
}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: dunmar-alert KIND TITLE MESSAGE BUTTON [BUTTON...]\n");
    return 2;
  }
  // The command line is ours alone: GTK must not read options from it.
  if (!gtk_init_check(nullptr, nullptr)) return 3;

  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, message_type(argv[1]),
                                             GTK_BUTTONS_NONE, "%s", argv[3]);
  gtk_window_set_title(GTK_WINDOW(dialog), argv[2]);
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
  GtkWidget* first = nullptr;
  for (int i = 4; i < argc; ++i) {
    GtkWidget* button = gtk_dialog_add_button(GTK_DIALOG(dialog), argv[i], i - 4);
    gtk_button_set_use_underline(GTK_BUTTON(button), FALSE);
    if (first == nullptr) first = button;
  }
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), 0);
  gtk_widget_grab_focus(first);

  int response = gtk_dialog_run(GTK_DIALOG(dialog));
  if (response >= 0 && response < argc - 4) {
    std::fputs(argv[4 + response], stdout);
    std::fflush(stdout);
  }
  // The dialog may already be gone (its window destroyed from outside); the
  // process ends here and takes it along either way.
  return 0;
}
