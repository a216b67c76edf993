// Where a capture's frames and sound go: a folder of numbered PNG pictures and a WAV file, or a
// video file that the ffmpeg command line encodes from frames piped to it and muxes with the sound.
//
//   openCaptureSink(settings, error)   the sink for settings.output (a folder, or a .mkv / .mp4);
//                                      refuses before anything is written what cannot be completed
//   sink->writeFrame(pixels)           one frame of width x height pixels 0x00RRGGBB, top row first,
//                                      written at the picture size that scale or size ask for
//   sink->writeAudio(pcm, bytes)       16-bit stereo little-endian samples at 44,100 Hz
//   sink->finish(error)                completes the files (the video's mux runs here) and checks
//                                      them; after a failed write it removes what it wrote
//
// Nothing the capture did not write is removed or changed: an existing video file, or a folder
// that holds an earlier capture's files (numbered pictures, audio.wav), is refused unless
// settings.force is set, and then the new files are written under temporary names and renamed
// over the old ones at the end. A second capture into the same folder or file is refused while
// the first runs (a lock file beside the video, or in the folder). Symbolic links: the folder or
// the video named may be one (to a folder, to a regular file: its target is written); a link to
// nothing is refused; a link inside the folder is never followed (with --force it is replaced).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

struct CaptureSettings {
    std::string output;   // a folder, or a video file named by its extension
    uint32_t seconds = 60;
    uint32_t fps = 60;
    // Where the recording starts, in ms of the program's time (rounded down to a refresh): the
    // program runs there unseen and unheard, then `seconds` are recorded.
    uint64_t startMs = 0;
    int width = 320;   // the frame size the program draws
    int height = 200;
    uint32_t scale = 0;   // pictures of scale * 320 x scale * 240 square pixels (0: the frame)
    int sizeWidth = 0;    // pictures of this size, the 4:3 picture fitted (0: not asked for)
    int sizeHeight = 0;
    bool force = false;       // an existing video, or a folder holding an earlier capture, is written over
    bool progress = true;     // a progress line on standard error, when that is a terminal
    uint32_t refillMs = 25;   // the sound thread's period, in virtual time
};

class CaptureSink {
public:
    virtual ~CaptureSink() = default;
    virtual bool writeFrame(const uint32_t* pixels) = 0;
    virtual bool writeAudio(const uint8_t* pcm, size_t bytes) = 0;
    virtual bool finish(std::string& error) = 0;
    // What went wrong in the last write ("" while all is well).
    const std::string& error() const { return error_; }
    // After a finish that succeeded: what the user should know besides ("" when nothing).
    virtual std::string note() const { return {}; }

protected:
    std::string error_;
};

namespace detail {

// Whether the output names a folder: an existing directory, a name ending in '/', or a name
// without an extension.
bool isFolderOutput(const std::string& output);

// The largest --seconds whose sound fits a WAV file (4 GiB: its sizes are 32-bit).
uint32_t wavSecondsLimit();

}   // namespace detail

// The sink for settings.output, or null with a one-line error.
std::unique_ptr<CaptureSink> openCaptureSink(const CaptureSettings& settings, std::string& error);
