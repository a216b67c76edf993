// The converter's front: an .xm or a module image from a file or bytes, converted and validated.
#include "music/xm.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "music/xm_song.h"
#include "platform/system.h"
#include "sound/module.h"

namespace music {

// Turns an .xm or a ready module image into a validated module image. loadSongFile reads the whole
// file into memory and hands it to loadSong, which sends bytes that looksLikeXm recognises through
// convertXm and takes others as an image already; both routes end in validateModule. convertXm
// runs the detail steps in a fixed order over one Song and turns their exceptions into an error
// string. The caller's image is cleared first and filled only on success.
bool loadSongFile(const std::string& path, std::vector<uint8_t>& image, std::string& error,
                  std::vector<std::string>* warnings, const XmOptions& options)
{
    image.clear();
    sys::FileStatus status;
    if (sys::pathStatus(path.c_str(), status) && status.kind == sys::FileKind::Folder) {
        error = path + ": is a folder";
        return false;
    }
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        error = path + ": cannot open: " + std::strerror(errno);
        return false;
    }
    std::vector<uint8_t> bytes;
    uint8_t buffer[65536];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
        bytes.insert(bytes.end(), buffer, buffer + n);
    // fread returns 0 at the end of the file and on an error alike, so ferror tells them apart; it
    // has to be asked before fclose ends the stream.
    bool readError = std::ferror(f);
    std::fclose(f);
    if (readError) {
        error = path + ": read error";
        return false;
    }
    return loadSong(std::move(bytes), path, image, error, warnings, options);
}

bool loadSong(std::vector<uint8_t> bytes, const std::string& path, std::vector<uint8_t>& image, std::string& error,
              std::vector<std::string>* warnings, const XmOptions& options, std::vector<std::string>* differences)
{
    image.clear();
    if (looksLikeXm(bytes.data(), bytes.size())) {
        XmConversion c = convertXm(bytes.data(), bytes.size(), options);
        if (!c.error.empty()) {
            error = path + ": " + c.error;
            return false;
        }
        if (warnings)
            *warnings = c.warnings;
        if (differences)
            *differences = c.differences;
        bytes = std::move(c.image);
    }
    if (std::string fault = validateModule(bytes.data(), bytes.size()); !fault.empty()) {
        error = path + ": not a usable module image: " + fault;
        return false;
    }
    image = std::move(bytes);
    return true;
}

bool looksLikeXm(const uint8_t* data, std::size_t size)
{
    static const char magic[] = "Extended Module: ";
    if (size < 17)
        return false;
    for (int i = 0; i < 17; ++i)
        if (std::tolower(data[i]) != std::tolower(static_cast<unsigned char>(magic[i])))
            return false;
    return true;
}

XmConversion convertXm(const uint8_t* data, std::size_t size, const XmOptions& options)
{
    XmConversion out;
    try {
        // Warnings hands over its lines only when it is destroyed, at the end of this block or
        // while an exception unwinds it, so they are in place before out is returned.
        detail::Warnings warn(out.warnings);
        detail::Song song = detail::readSong(data, size, warn);
        out.summary = song.summary;
        detail::fillEmptyInstruments(song);
        // Has to run before applyFinetunes, which strips E5x effects from the cells the report
        // looks at.
        detail::reportDifferences(song, options, out.differences);
        detail::applyFinetunes(song, warn);
        detail::writeImage(song, options, out, warn);
    } catch (const detail::XmError& e) {
        out.error = e.what();
        out.image.clear();
    } catch (const std::bad_alloc&) {
        out.error = "out of memory";
        out.image.clear();
    }
    return out;
}

}   // namespace music
