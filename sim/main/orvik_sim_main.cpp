/*
 * Hands the command line to SimProgramMain and returns its exit code.
 */
#include "sim/sim_program.h"

int main(int argc, char** argv) { return orvik::sim::SimProgramMain(argc, argv); }
