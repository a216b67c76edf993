// Capturing the program to video: the headless backend runs on virtual time that the capture
// drives, and every refresh of its screen and every sample its audio ring plays go to a sink.
//
//   captureBegin(settings, error)   selects the headless backend and starts the capture at time 0;
//                                   the calling thread is counted as one of the program's threads
//   captureAddThread()              before starting a thread that waits on the platform's clock
//   captureRemoveThread()           as that thread ends
//   captureFrameHandedOver()        a thread that handed a frame to the presenting thread waits
//                                   for the display's next refresh (the presenter waits in present)
//   captureAbandon()                the program shuts down before the capture's end
//   captureFinish(message)          after the shutdown: completes the files; false on failure
// Every call but captureBegin does nothing while no capture runs.
#pragma once

#include "platform/capture/sink.h"

#include <string>

bool captureBegin(const CaptureSettings& settings, std::string& error);
bool captureRunning();   // begun and not yet at its end
void captureAddThread();
void captureRemoveThread();
void captureFrameHandedOver();
void captureAbandon();
bool captureFinish(std::string& message);
