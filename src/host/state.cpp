// The host's shared state: the settings, the stop handshake, the frame buffer, the exe directory.
#include "host/host.h"

HostSettings hostSettings;
std::atomic<DemoState> demoState{DemoState::Running};
uint32_t* FrameBuffer = nullptr;
std::string exeDirectory;
