// The sound output on the running backend's audio ring: the one place the sound reaches the
// platform, so the rest of the sound library runs without a device.
#include "sound/output.h"

int32_t soundInit(void* window, uint8_t* module) { return detail::soundInitOn(platform(), window, module); }
