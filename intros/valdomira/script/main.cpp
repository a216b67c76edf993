// The entry point of Valdomira: the host runs the intro's hooks and returns the exit status.
#include "host/host.h"

int main(int argc, char** argv) { return hostMain(argc, argv); }
