// z5ctl: reaches the running Z5 data client over the session bus.
#include "client/ctl/ctl_program.h"

int main(int argc, char** argv) { return z5::ctl::RunCtl(argc, argv); }
