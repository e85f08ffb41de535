// Z5DataClientDesktop: the data client with its tray, window and dialogs, which Z5DataClient hands
// over to when a display is there.
#include "client/shell/data_client_program.h"
#include "client/shell/qt_desktop_presence.h"

int main(int argc, char** argv) {
  z5::TQtDesktopPresence presence;
  return z5::RunDataClient(argc, argv, &presence);
}
