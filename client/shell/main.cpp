// Z5DataClient: the practice-side data client, headless (Qt Core and D-Bus only); on a display it
// becomes the desktop program Z5DataClientDesktop where that is installed.
#include "client/shell/data_client_program.h"

int main(int argc, char** argv) { return z5::RunDataClient(argc, argv, nullptr); }
