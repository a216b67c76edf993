// The benchmark's mixed input. Every choice comes from one seeded std::mt19937 (whose output the
// standard fixes) through plain modulo, so the bytes do not depend on the standard library.
#include "mixed_input.h"

#include "archive/picture_file.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

namespace benchinput {

namespace {

// The standard's engine, drawn as 32-bit values.
struct Random {
    std::mt19937 engine;
    uint32_t operator()() { return static_cast<uint32_t>(engine()); }
};

// A file that cannot be opened gives empty bytes rather than an error, so text() still works where
// the licence folder is absent.
Bytes readFile(const char* path)
{
    Bytes out;
    if (FILE* f = std::fopen(path, "rb")) {
        uint8_t buffer[65536];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
            out.insert(out.end(), buffer, buffer + n);
        std::fclose(f);
    }
    return out;
}

void append(Bytes& out, const void* p, size_t n)
{
    const auto* b = static_cast<const uint8_t*>(p);
    out.insert(out.end(), b, b + n);
}

// Licence texts as they stand, then sentences of their words, common words more often.
Bytes text(Random& rng, size_t size)
{
    // Reading stops once the texts fill a quarter of the requested size, which leaves the rest to
    // the made-up sentences.
    Bytes out;
    for (const char* name : {"GPL-3", "LGPL-2.1", "Apache-2.0", "MPL-2.0", "Artistic"}) {
        Bytes t = readFile((std::string("/usr/share/common-licenses/") + name).c_str());
        out.insert(out.end(), t.begin(), t.end());
        if (out.size() >= size / 4)
            break;
    }
    std::vector<std::string> words;
    std::string word;
    // A word is a run of ASCII letters and apostrophes, so "GPL-3" gives "GPL". Repeats stay in
    // the list, so a word the texts use often is also drawn more often.
    for (uint8_t c : out) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '\'') {
            word += static_cast<char>(c);
        } else if (!word.empty()) {
            words.push_back(word);
            word.clear();
        }
    }
    // With few or no licence words these twenty keep the list from being empty: the draws below
    // take a remainder by words.size(), which must not be zero.
    if (words.size() < 100)
        for (const char* w : {"the",  "of",     "and",  "to",  "a",   "in",   "program", "work", "software", "license",
                              "copy", "source", "code", "any", "you", "this", "that",    "or",   "for",      "is"})
            words.push_back(w);
    std::string line;
    while (out.size() < size) {
        // A sentence has 4 to 19 words. In a list of 100 words, draws of 50 and 50 give index 25,
        // and the largest draws, 99 and 99, give 98, so the index stays inside the list.
        const size_t n = 4 + rng() % 16;
        for (size_t i = 0; i < n; ++i) {
            // The product of two uniform draws favours the front of the list, where the
            // text's frequent words stand.
            const size_t k = (rng() % words.size()) * (rng() % words.size()) / words.size();
            line += (i ? " " : "") + words[k];
        }
        line += rng() % 4 ? ". " : ".\n";
        if (rng() % 8 == 0)
            line += "\n";
        append(out, line.data(), line.size());
        line.clear();
    }
    // The last sentence or a long licence text may run past the size; the cut makes the length
    // exact.
    out.resize(size);
    return out;
}

// Pictures of the intro's size: plasma, gradients and dithered shapes, PCX-encoded.
Bytes pictures(Random& rng, const std::vector<Bytes>& given, size_t size)
{
    Bytes out;
    // A given picture that would overflow the share is skipped whole, and a smaller one after it
    // may still fit.
    for (const Bytes& p : given)
        if (out.size() + p.size() <= size)
            out.insert(out.end(), p.begin(), p.end());
    // The picture's number selects its variant: n % 3 scales the XOR texture (none at 0) and n % 4
    // == 1 reduces the colours, so the combinations repeat after 12 pictures.
    for (unsigned n = 0; out.size() < size; ++n) {
        picturefile::Picture picture;
        picture.width = 320;
        picture.height = 200;
        picture.pixels.resize(320 * 200);
        // About one picture in four gets noise. The others draw nothing per pixel, so this choice
        // also moves the point in the sequence from which later draws come.
        const uint32_t a = rng() % 7 + 1, b = rng() % 5 + 1, noise = rng() % 4 ? 0 : 16;
        for (int y = 0; y < 200; ++y)
            for (int x = 0; x < 320; ++x) {
                // Values wrap at 256. With n = 0, a = 3 and b = 2, the pixel at x = 100, y = 10
                // has v = 320 & 255 = 64, hence r = 64, g = 58 and bl = 216.
                uint32_t v = (x * a + y * b + ((x ^ y) & 31) * (n % 3)) & 255;
                uint32_t r = v, g = (v * 3 / 4 + y) & 255, bl = (255 - v + x / 4) & 255;
                if (noise) {
                    // Adds 0 to 15. The cap at 255 keeps a channel from spilling into its
                    // neighbour when the three are packed below.
                    r = std::min<uint32_t>(255, r + rng() % noise);
                    g = std::min<uint32_t>(255, g + rng() % noise);
                }
                if (n % 4 == 1)   // a posterised picture: few colours, long runs
                    r &= 0xC0, g &= 0xC0, bl &= 0xC0;
                picture.pixels[size_t(y) * 320 + x] = r << 16 | g << 8 | bl;
            }
        Bytes pcx;
        std::string error;
        if (!picturefile::encodePcx(picture, 0, pcx, error))
            break;
        out.insert(out.end(), pcx.begin(), pcx.end());
    }
    // Cuts the last PCX where it overshoots, or fills up with zeros if an encoding failed.
    out.resize(size);
    return out;
}

// Tables as programs and data files hold them: records with counters, flags and short names,
// vertex arrays of floats, index lists and offset tables.
Bytes binary(Random& rng, size_t size)
{
    static const char* const names[] = {"tube", "ring", "glow", "wave", "dust", "star", "text", "fade"};
    Bytes out;
    // Both counters run on from one table to the next, so a later table continues the numbering of
    // an earlier one.
    uint32_t id = 1000, offset = 0;
    while (out.size() < size) {
        switch (rng() % 4) {
        case 0:
            for (int i = 0, n = 50 + rng() % 200; i < n; ++i) {
                struct {
                    uint32_t id;
                    uint16_t type, flags;
                    char name[12];
                    float value;
                } record{};
                // The record starts zeroed, so the bytes after a short name's terminator are zero
                // rather than leftovers from the stack.
                record.id = id++;
                record.type = static_cast<uint16_t>(rng() % 6);
                record.flags = static_cast<uint16_t>(1u << (rng() % 4));
                std::snprintf(record.name, sizeof record.name, "%s%u", names[rng() % 8], unsigned(rng() % 100));
                record.value = float(rng() % 1000) / 8.0f;
                append(out, &record, sizeof record);
            }
            break;
        case 1: {
            const int rings = 8 + rng() % 24, segments = 16 + rng() % 48;
            const float radius = float(1 + rng() % 64);
            for (int r = 0; r < rings; ++r)
                for (int s = 0; s < segments; ++s) {
                    // A tube's vertices on a fixed-point circle: exact on every machine.
                    const int angle = s * 1024 / segments;
                    // c climbs from 0 to 256 and falls back, twice per ring. Angle 300 has q = 44
                    // and the 256 bit set, so c = 212, and the first two coordinates are 212/256
                    // and 44/256 of the radius.
                    const int q = angle & 255, c = (angle & 256) ? 256 - q : q;
                    const float v[3] = {radius * float(c) / 256.0f, radius * float(256 - c) / 256.0f, float(r) * 0.5f};
                    append(out, v, sizeof v);
                }
            break;
        }
        case 2:
            for (int i = 0, n = 300 + rng() % 2000; i < n; ++i) {
                // Two successive triangles share a base: i = 10 and i = 11 both start at 5, 6,
                // with a third index from 6 to 45.
                const uint16_t base = static_cast<uint16_t>(i / 2),
                               tri[3] = {base, uint16_t(base + 1), uint16_t(base + 1 + rng() % 40)};
                append(out, tri, sizeof tri);
            }
            break;
        default:
            for (int i = 0, n = 100 + rng() % 1000; i < n; ++i) {
                offset += 4 + rng() % 300;
                append(out, &offset, sizeof offset);
            }
            break;
        }
    }
    out.resize(size);
    return out;
}

}   // namespace

Bytes mixedInput(size_t size, const std::vector<Bytes>& given)
{
    Random rng{std::mt19937(20261224)};
    const size_t tenth = size / 10;
    // A braced list is evaluated from left to right, so the parts draw from the one engine in this
    // order. A draw added to or removed from one part changes those after it.
    Bytes parts[4] = {text(rng, 3 * tenth), pictures(rng, given, 3 * tenth), binary(rng, 3 * tenth), {}};
    // Noise takes what the division left over: for size 105 the three other parts have 30 bytes
    // each and the noise 15.
    parts[3].resize(size - 9 * tenth);
    for (auto& b : parts[3])
        b = static_cast<uint8_t>(rng() >> 24);

    // A piece only points into parts, which must therefore stay unchanged until the pieces are
    // copied out.
    struct Piece {
        const Bytes* from;
        size_t at, length;
    };
    std::vector<Piece> pieces;
    for (const Bytes& part : parts)
        for (size_t at = 0; at < part.size();) {
            // The length is 16 KiB doubled zero to four times, or whatever remains of the part, so
            // a part's last piece can be shorter.
            const size_t length = std::min(part.size() - at, size_t(16384) << (rng() % 5));
            pieces.push_back({&part, at, length});
            at += length;
        }
    // A Fisher-Yates shuffle from the back, written out because the standard does not fix how
    // std::shuffle uses its engine.
    for (size_t i = pieces.size(); i > 1; --i)
        std::swap(pieces[i - 1], pieces[rng() % i]);
    Bytes out;
    out.reserve(size);
    for (const Piece& p : pieces)
        out.insert(out.end(), p.from->begin() + static_cast<long>(p.at),
                   p.from->begin() + static_cast<long>(p.at + p.length));
    return out;
}

}   // namespace benchinput
