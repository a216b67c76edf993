// The command-line options the platform layer reads, whatever the program's own settings say:
// --capture OUT [--seconds N] [--fps N] and --help. Every other argument is left to the program.
#pragma once

#include <cstdint>
#include <string>

struct PlatformOptions {
    bool help = false;
    std::string capture;      // empty: no capture
    uint32_t seconds = 60;
    uint32_t fps = 60;
};

// Reads the options; false with a one-line error for a bad or incomplete one.
bool readPlatformOptions(int argc, char** argv, PlatformOptions& options, std::string& error);

// The usage text of these options, for a program's --help.
std::string platformUsage(const std::string& program);
