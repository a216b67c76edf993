// Capturing a program to video: the capture takes the headless backend's time (a virtual clock
// that moves only when every thread of the program waits), and every refresh of its screen and
// every sample its audio ring plays go to a sink.
//
//   captureProgram(settings, program, run)   the one entry point: starts the headless backend
//                                            under a capture at time 0, runs the program
//                                            (`run`, on the calling thread, which is counted as
//                                            one of its threads), then completes the files and
//                                            says on a line what was written or what failed
// The program sees only the platform: a capture shuts it down at its end as Escape would.
#pragma once

#include "capture/sink.h"

#include <string>

// Runs `run` under the capture that `settings` asks for; the exit status: 0 when the capture was
// written whole, 1 when it could not begin or was cut short. `program` prefixes the messages.
int captureProgram(const CaptureSettings& settings, const std::string& program, int (*run)());
