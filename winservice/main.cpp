// Z5DataClientWinService: the guardian service that keeps the Z5 data client running.
#include "winservice/service_program.h"

int main(int argc, char** argv) { return z5::RunServiceProgram(argc, argv); }
