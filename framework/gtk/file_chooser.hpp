#pragma once
// The file-open panel of the GTK backend: a file chooser dialog, modal for
// its parent window and answered through its response signal, so the main
// loop keeps turning while it is open.
#include <gtk/gtk.h>

#include "framework/app/backend.hpp"

namespace dn::gtk {
// Shows the panel attached to parent (or free-standing when null); done is
// called on the main thread once the user has closed it.
void show_open_panel(GtkWindow* parent, const OpenPanelOptions& options, OpenPanelDone done);
}  // namespace dn::gtk
