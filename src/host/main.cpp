// The program's entry point for an intro: the host runs the intro's hooks and returns the exit
// status. A library of its own (korvex_main), so that a program with its own main links the host
// without it.
#include "host/host.h"

int main(int argc, char** argv) { return hostMain(argc, argv); }
