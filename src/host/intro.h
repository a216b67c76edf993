/// @file
/// The four hooks through which the host runs an intro; the intro (its script, under intros/) defines them and
/// only the intro's executable links them.
///
/// @code
///   introConfigure()   first of all: overrides hostSettings (caption, startFullscreen, ...)
///   introLoad()        on the main thread after the window and the sound are up (loading, credits)
///   introRun()         the body of the demo thread: draws and presents frames while demoState is
///                      Running, and stores Stopped into demoState as its last act
///   introUnload()      at shutdown, after the sound has closed
/// @endcode
#pragma once

/// First of all, before the window exists and before the command line is read: sets the fields of
/// hostSettings the intro wants otherwise (caption, startFullscreen, ignoreCommandLine). Main thread.
void introConfigure();
/// The loading sequence, on the main thread, after the window, the system tables, the one-second
/// black start and soundInit: opens the archive and loads what introRun draws with; may draw and
/// present frames itself (credits), timed by the clock. Window messages wait in the queue until it
/// returns. The host then restarts the clock and starts the song at order 0.
void introLoad();
/// The demo thread's body: draws each frame into FrameBuffer and calls presentFrame, while demoState
/// reads DemoState::Running (checked once a frame), and stores DemoState::Stopped into demoState as
/// its last act. Its motion is timed by demoClockElapsed or musicPosition, never by frame counts.
void introRun();
/// At shutdown on the main thread, after the demo thread has stopped and the sound has closed:
/// releases what introLoad made. Runs only when introLoad ran.
void introUnload();
