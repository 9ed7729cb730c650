// ts1: the command line of testingShift1's scan, with subcommands
// ("ts1 --help" lists them).
#include "commands.hpp"

int main(int argc, char** argv) { return ts1_cli::run_ts1(argc, argv); }
