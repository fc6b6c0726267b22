/*
 * Passes the process arguments without the program name, plus the standard streams, to run, whose
 * status becomes the exit code.
 */
#include <iostream>
#include <string>
#include <vector>

#include "tools/ledgerfoil/cli.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  ledgerfoil::cli::Io io{std::cin, std::cout, std::cerr};
  return ledgerfoil::cli::run(args, io);
}
