/// @file
/// What the host offers the intro and the libraries beyond its small services: the settings, the
/// frame buffer, the executable's directory, the present, the stop handshake and the entry routine.
///
/// @code
///   hostSettings        set by introConfigure, read from then on
///   hostMain(argc, argv) the whole program: start-up, main loop, shutdown; returns the exit status
///   hostShutdown()      the shutdown sequence (runs once)
///   FrameBuffer         frameWidth x frameHeight pixels 0x00RRGGBB, rows top to bottom
///   presentFrame(px)    shows a frame (from the main thread or the demo thread)
///   demoState           read once per frame by introRun, which stores Stopped as it returns
///   exeDirectory        the executable's directory with a trailing '/'
///   hasOption(name)     whether the command line holds -name or /name
/// @endcode
#pragma once

#include "services/services.h"

#include <atomic>
#include <cstdint>
#include <string>

/// The host's settings: framework defaults that introConfigure overrides before the first is read.
struct HostSettings {
    /// The frame that FrameBuffer holds and the host presents. The image effects and the 3D renderer
    /// draw only 320x200 frames (ImageWidth x ImageHeight, ScreenWidth x ScreenHeight), so an intro
    /// that uses them keeps this size.
    int32_t frameWidth = 320;
    int32_t frameHeight = 200;                          ///< rows of FrameBuffer; see frameWidth
    std::string caption = "Korvex Demo System win32";   ///< the window's caption and the error box's title
    int32_t allowFullscreenToggle = 1;                  ///< 1: Alt+Enter switches between window and full screen
    int32_t startFullscreen = 0;     ///< 1: the start-up switches to full screen after its black second
    int32_t ignoreCommandLine = 0;   ///< 1: the host's options -log and -debug are refused as unknown words
};

/// The settings in force: written by introConfigure (main thread), read-only from then on.
extern HostSettings hostSettings;

/// The states of the stop handshake between the main thread and the demo thread.
enum class DemoState : int32_t {
    Running = 0,         ///< the demo thread draws on
    StopRequested = 1,   ///< the main thread asks introRun to end
    Stopped = 2,         ///< introRun has ended (its last store)
};

/// The stop handshake: the main thread moves Running to StopRequested (never over Stopped),
/// the demo thread answers Stopped. Atomic: any thread reads it.
extern std::atomic<DemoState> demoState;

/// The one frame buffer (null before the system start-up and after the system close). It belongs to
/// the main thread until the demo thread starts (introLoad draws into it), then to the demo thread.
extern uint32_t* FrameBuffer;

/// The executable's directory, ending in '/' (for /opt/intro/demo: "/opt/intro/"). Set by the system
/// start-up before introLoad; read by any thread from then on.
extern std::string exeDirectory;

/// The program: runs the intro's hooks in the host's start-up order and returns 0 after the
/// shutdown; a fatal error ends the process with status 1 instead. Called once, from main() on the
/// main thread with main's own arguments (Korvex's main library does just that).
int hostMain(int argc, char** argv);

/// The shutdown sequence (the entry routine and the fatal-error path call it); runs once. Not for
/// an intro to call: fatalError ends the program, and returning from introRun after a stop does.
void hostShutdown();

/// Shows one frame of frameWidth x frameHeight pixels. On the main thread it presents at once; on
/// the demo thread it hands the frame to the main thread, which shows it (a display may hold the
/// call until it can take the next frame). `pixels` is usually FrameBuffer; it may be reused once this returns.
/// Called from the main thread (introLoad) or the demo thread (introRun), one at a time.
void presentFrame(const uint32_t* pixels);

/// Whether the command line (argv joined by single spaces) holds a token "-name" or "/name",
/// letters compared without regard to case; 1 or 0. Any thread.
int hasOption(const char* name);
