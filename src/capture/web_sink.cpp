// The capture's sink in a web build: a page has no folder to keep pictures in and no ffmpeg to
// start, so a capture is refused before it begins (the desktop build makes them).
#include "capture/sink.h"

std::unique_ptr<CaptureSink> openCaptureSink(const CaptureSettings&, std::string& error)
{
    error = "a web page makes no captures (the desktop build does)";
    return nullptr;
}
