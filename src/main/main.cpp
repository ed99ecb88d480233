// Dunmar's process entry point.
#include "framework/base/process.hpp"
#include "framework/gtk/gtk_backend.hpp"
#include "src/run.hpp"

int main() {
  // Process-wide preparation runs first, before the backend or the application exists.
  dn::prepare_process();
  dn::desktop::run(dn::gtk::make_backend());
  return 0;
}
