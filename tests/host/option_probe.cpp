// Started by the options test with a command line of its choosing: exits with 1 for -log, 2 for
// -debug, 3 for both, as hasOption reads them from the line the process was started with.
#include "host/host.h"
#include "host/internal.h"

int main(int argc, char** argv)
{
    detail::setCommandLine(argc, argv);
    return hasOption("log") | hasOption("debug") << 1;
}
