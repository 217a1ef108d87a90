/*
 * Hands the command line to run_main and returns its result as the exit status.
 */
#include "main/run_main.h"

int main(int argc, char** argv) { return run_main(argc, argv); }
