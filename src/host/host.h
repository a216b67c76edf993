// What the host offers the intro and the libraries beyond its small services: the settings, the
// frame buffer, the executable's directory, the present, the stop handshake and the entry routine.
//
//   hostSettings        set by introConfigure, read from then on
//   hostMain(argc, argv) the whole program: start-up, main loop, shutdown; returns the exit status
//   hostShutdown()      the shutdown sequence (runs once)
//   FrameBuffer         frameWidth x frameHeight pixels 0x00RRGGBB, rows top to bottom
//   presentFrame(px)    shows a frame (from the main thread or the demo thread)
//   demoState           read once per frame by introRun, which stores Stopped as it returns
//   exeDirectory        the executable's directory with a trailing '/'
//   hasOption(name)     whether the command line holds -name or /name
#pragma once

#include "services/services.h"

#include <atomic>
#include <cstdint>
#include <string>

struct HostSettings {
    // The frame that FrameBuffer holds and the host presents. The image effects and the 3D renderer
    // draw only 320x200 frames (ImageWidth x ImageHeight, ScreenWidth x ScreenHeight), so an intro
    // that uses them keeps this size.
    int32_t frameWidth = 320;
    int32_t frameHeight = 200;
    std::string caption = "Korvex Demo System win32";
    int32_t allowFullscreenToggle = 1;
    int32_t startFullscreen = 0;
    int32_t ignoreCommandLine = 0;
};

extern HostSettings hostSettings;

enum class DemoState : int32_t {
    Running = 0,
    StopRequested = 1,
    Stopped = 2,
};

// The stop handshake: the main thread moves Running to StopRequested (never over Stopped),
// the demo thread answers Stopped.
extern std::atomic<DemoState> demoState;

// The one frame buffer (null before the system start-up and after the system close).
extern uint32_t* FrameBuffer;

// The executable's directory, ending in '/' (for /opt/intro/demo: "/opt/intro/").
extern std::string exeDirectory;

// The program: runs the intro's hooks in the host's start-up order and returns 0 after the
// shutdown; a fatal error ends the process with status 1 instead.
int hostMain(int argc, char** argv);

// The shutdown sequence (the entry routine and the fatal-error path call it); runs once.
void hostShutdown();

// Shows one frame of frameWidth x frameHeight pixels. On the main thread it presents at once; on
// the demo thread it hands the frame to the main thread, which shows it.
void presentFrame(const uint32_t* pixels);

// Whether the command line (argv joined by single spaces) holds a token "-name" or "/name",
// letters compared without regard to case; 1 or 0.
int hasOption(const char* name);
