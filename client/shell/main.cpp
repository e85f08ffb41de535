// Z5DataClient: the practice-side data client, a tray program that also serves its automation object.
#include "client/shell/data_client_program.h"

int main(int argc, char** argv) { return z5::RunDataClient(argc, argv); }
