// The program's command line, which the host alone reads: --capture OUT with --seconds, --fps,
// --scale, --size and --force, --start SECONDS (live or captured), --help and --version (each also
// as --name=value). The host's own words
// (-log, -debug, also /log ...) are let through only when the host reads its command line; any
// other word is refused. hasOption (host.h) looks for the host's words.
//
//   programName(argc, argv)                                      the name messages and usage give
//   readPlatformOptions(argc, argv, hostWords, options, error)   false with a one-line usage error
//   platformUsage(program, hostWords)                            the text of --help
//   platformVersion(program)                                     the line of --version
//   captureSettingsFor(options, frameWidth, frameHeight)         what a capture is asked to do
#pragma once

#include "capture/sink.h"

#include <cstdint>
#include <string>

// The program's name: the last part of the path, split at '/' (and at '\\' on Windows), without
// its extension; "" when the path names nothing.
std::string programNameOf(const std::string& path);

// The name messages and the usage give: of argv[0], else of the executable's path, else "intro".
std::string programName(int argc, char** argv);

struct PlatformOptions {
    bool help = false;
    bool version = false;
    std::string capture;   // empty: no capture
    bool force = false;    // --force: the capture may write over an existing video or capture folder
    uint32_t seconds = 60;
    uint32_t fps = 60;
    uint64_t startMs = 0;   // --start SECONDS, in ms; 0 when not given
    uint32_t scale = 0;     // --scale N; 0 when not given
    int width = 0;          // --size WxH; 0 when not given
    int height = 0;
};

// Reads the options; false with a one-line error that ends by pointing at --help.
bool readPlatformOptions(int argc, char** argv, bool hostWords, PlatformOptions& options, std::string& error);

// The usage text, for a program's --help; the host's words are listed when it reads them.
std::string platformUsage(const std::string& program, bool hostWords);

// "PROGRAM VERSION", the line of --version.
std::string platformVersion(const std::string& program);

// The capture that the options ask for, of frames of the given size (refillMs left at its default).
CaptureSettings captureSettingsFor(const PlatformOptions& options, int frameWidth, int frameHeight);
