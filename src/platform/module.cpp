// The entry point of the platform module (see loadable.h): the module's running backend.
#include "platform/loadable.h"

extern "C" __attribute__((visibility("default"))) Platform* korvexPlatformModule() { return &platform(); }
