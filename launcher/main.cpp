// CorvidLauncher: checks a command line naming a program file and reports what is wrong.

#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "launcher/corvid_launcher.h"

int main(int argc, char* argv[]) {
  std::vector<std::string> arguments(argv + 1, argv + argc);
  corvid::TCorvidLauncher launcher(std::move(arguments), std::cout);
  return launcher.Run();
}
