// The Extended Module (.xm) reader and its converter to the module image. The file is untrusted:
// a truncated or inconsistent file gives a one-line error, never a read outside it.
//
//   XmConversion c = convertXm(bytes, size);   c.error empty on success; c.image, c.warnings, c.summary
//   loadSongFile(path, image, error)            an .xm or a module image, validated
//   loadSong(bytes, name, image, error)         the same from bytes already read (name for messages)
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace music {

struct XmSummary {
    std::string title;
    std::string tracker;
    uint16_t version = 0;
    uint32_t channels = 0;
    uint32_t orders = 0;
    uint32_t restart = 0;
    uint32_t patterns = 0;
    uint32_t instruments = 0;
    uint32_t samples = 0;
    uint32_t speed = 0;
    uint32_t tempo = 0;
    uint16_t flags = 0;      // the XM header's flags (bit 0: linear frequencies)
    std::size_t bytes = 0;   // of the module image written
    // As stored (cut at the first NUL, trailing blanks dropped; any other byte kept), one entry per
    // instrument of the header, and per instrument one per sample. Trackers have no song message in
    // this format, so songs carry their text in these names.
    std::vector<std::string> instrumentNames;
    std::vector<std::vector<std::string>> sampleNames;
};

// How the image plays: by default as the trackers play the song (ModuleTrackerPlayback); `native`
// keeps every rule of the image as written, as the intro's own song and stored images play.
struct XmOptions {
    bool trackerPlayback = true;
};

struct XmConversion {
    std::string error;                   // empty when the conversion worked
    std::vector<std::string> warnings;   // what the image cannot express, and what was mended
    std::vector<uint8_t> image;          // the module image, delta-coded, ready for validateModule
    // What still plays differently from the trackers, one line per kind with its first place and
    // count; with `native` also what tracker playback would have changed (the tick timing aside,
    // which tickDrift in song_end.h measures).
    std::vector<std::string> differences;
    XmSummary summary;
};

XmConversion convertXm(const uint8_t* data, std::size_t size, const XmOptions& options = {});

// Reads an .xm (converted in memory) or a module image from a file; the result has passed
// validateModule. False with a one-line `error` naming the file otherwise.
bool loadSongFile(const std::string& path, std::vector<uint8_t>& image, std::string& error,
                  std::vector<std::string>* warnings = nullptr, const XmOptions& options = {});

// The same for the bytes of a file already read; `name` starts the error messages.
bool loadSong(std::vector<uint8_t> bytes, const std::string& name, std::vector<uint8_t>& image, std::string& error,
              std::vector<std::string>* warnings = nullptr, const XmOptions& options = {},
              std::vector<std::string>* differences = nullptr);

// True when the bytes start like an Extended Module.
bool looksLikeXm(const uint8_t* data, std::size_t size);

}   // namespace music
