// Building, walking and checking archive images for the archive subcommands.
#include "archive/archive_file.h"

#include "common/command_line.h"
#include "platform/system.h"
#include "resources/unpack.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <thread>

namespace archivefile {

namespace {

// Writes the low byte first whatever the host's byte order: 0x01020304 is appended as 04 03 02 01.
// readLe32 is its inverse.
void putLe32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

uint32_t readLe32(const uint8_t* p)
{
    // Each byte is widened to uint32_t before its shift; as a plain int, a top byte of 0x80 or
    // more shifted by 24 would reach the sign bit.
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Independent of the locale and limited to A to Z, which is enough for the device names compared
// below.
std::string lowerAscii(std::string s)
{
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// The same value goes into each entry's header when packing and is compared first when loading, so
// a wrong key is noticed before any data is unpacked.
uint32_t keyCheckOf(const std::string& key)
{
    return archiveChecksum(reinterpret_cast<const uint8_t*>(key.data()), key.size());
}

}   // namespace

// Takes a single name without folders. "NUL.txt" and "nul .log" both reduce to "nul" and are
// device names; "null.txt" is not.
bool isDeviceName(const std::string& component)
{
    // Windows reads the part before the first dot, less its trailing blanks and dots, as the name.
    std::string base = component.substr(0, component.find('.'));
    while (!base.empty() && (base.back() == ' ' || base.back() == '.'))
        base.pop_back();
    // Just the digits 1 to 9 count, in the fourth and last place: "com1" is matched, "com0" and
    // "com10" are not.
    if (base.size() == 4 && base[3] >= '1' && base[3] <= '9') {
        const std::string stem = lowerAscii(base.substr(0, 3));
        return stem == "com" || stem == "lpt";
    }
    const std::string all = lowerAscii(base);
    return all == "con" || all == "prn" || all == "aux" || all == "nul";
}

// Returns an empty string for an acceptable name, otherwise a phrase starting with "the name ", a
// beginning runPack relies on when it puts the name in. Both packing and extracting call it, so an
// archive made elsewhere is held to the same rules.
std::string nameProblem(const std::string& name)
{
    if (name.empty())
        return "the name is empty";
    // The name field keeps one byte for the terminating zero, so 199 of its 200 bytes can be used.
    if (name.size() >= ArchiveNameSize)
        return "the name has " + std::to_string(name.size()) + " bytes; at most " +
               std::to_string(ArchiveNameSize - 1) + " fit";
    // The zero byte belongs here as well: a stored name is read up to its first zero, so "a",
    // zero, "b" would come back as "a".
    if (name.find('\0') != std::string::npos || name.find('/') != std::string::npos ||
        name.find('\\') != std::string::npos)
        return "the name holds a path separator";
    if (name == "." || name == "..")
        return "the name is a folder reference";
    // A control character would reach the terminal of whoever lists or extracts the archive.
    for (size_t i = 0; i < name.size(); ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        // U+0080 to U+009F are control characters too, and UTF-8 writes them as 0xC2 and a second
        // byte equal to the code point. The bytes C2 9B are thus reported as U+009B, while C2 A0
        // passes.
        const bool c1 = c == 0xC2 && i + 1 < name.size() && static_cast<unsigned char>(name[i + 1]) >= 0x80 &&
                        static_cast<unsigned char>(name[i + 1]) < 0xA0;
        if (c < 0x20 || c == 0x7F || c1) {
            char code[16];
            std::snprintf(code, sizeof code, c1 ? "U+%04X" : "0x%02X",
                          c1 ? static_cast<unsigned char>(name[i + 1]) : c);
            return std::string("the name holds a control character (") + code + ")";
        }
    }
#ifdef _WIN32
    // "C:name" is a file in drive C's current folder and "name:x" a stream of the file "name": both
    // would be written outside the folder an extract writes into.
    if (name.find(':') != std::string::npos)
        return "the name holds a drive or stream separator";
    // "nul.txt" would be written to the null device, "con" to the console.
    if (isDeviceName(name))
        return "the name is a device name";
#endif
    return {};
}

namespace {

// The decompressor's input from bytes in memory.
struct MemorySource : UnpackSource {
    const uint8_t* at;
    size_t left;
    MemorySource(const uint8_t* p, size_t n) : at(p), left(n) {}
    size_t read(uint8_t* to, size_t size) override
    {
        // Returns 0 once the bytes are used up, which is how the end of the input is told.
        const size_t n = std::min(size, left);
        // memcpy must not be given a null pointer even for 0 bytes, and an empty vector's data()
        // may be null.
        if (n)
            std::memcpy(to, at, n);
        at += n;
        left -= n;
        return n;
    }
};

// The decompressor's output compared with what it must give back: the packer's own check.
struct CompareSink : UnpackSink {
    const uint8_t* expected;
    size_t size;
    size_t at = 0;
    CompareSink(const uint8_t* p, size_t n) : expected(p), size(n) {}
    bool write(const uint8_t* data, size_t n) override
    {
        // at never exceeds size, so the subtraction cannot wrap. Output longer than expected is
        // refused here before memcmp could read past the end.
        if (n > size - at || std::memcmp(data, expected + at, n) != 0)
            return false;
        at += n;
        return true;
    }
    bool readBack(uint64_t offset, uint8_t* to, size_t n) override
    {
        // Just the part already written may be read back. Those bytes were found equal to
        // expected, so they can be served from there without keeping a copy of the output.
        if (offset + n > at)
            return false;
        std::memcpy(to, expected + offset, n);
        return true;
    }
};

// Stored bytes read back from the archive being written, the key removed again.
struct WrittenSource : UnpackSource {
    ArchiveOutput& out;
    // offset moves through the archive while done counts from the entry's first stored byte. The
    // key position follows done, so it does not depend on where the entry lies or how the reads
    // are split.
    uint64_t offset, left, done = 0;
    const std::string& key;
    WrittenSource(ArchiveOutput& o, uint64_t at, uint64_t n, const std::string& k) : out(o), offset(at), left(n), key(k)
    {}
    size_t read(uint8_t* to, size_t size) override
    {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(size, left));
        // A failed read looks like the end of the stream; unpacksTo then finds too little output
        // and reports the entry as not matching.
        if (n == 0 || !out.readAt(offset, to, n))
            return 0;
        // The key repeats along the entry: with the key "abc" and 4 bytes done, the next byte is
        // combined with key[1], the "b".
        if (!key.empty())
            for (size_t i = 0; i < n; ++i)
                to[i] = static_cast<uint8_t>(to[i] ^ key[(done + i) % key.size()]);
        offset += n;
        left -= n;
        done += n;
        return n;
    }
};

bool unpacksTo(UnpackSource& source, const Input& in)
{
    CompareSink check(in.data.data(), in.data.size());
    return unpackStream(source, &check, in.data.size()) == static_cast<int64_t>(in.data.size()) &&
           check.at == in.data.size();
}

// Lays the header out as next() reads it: the name in the first 200 bytes, then unpacked size,
// packed size, data check and key check at 200, 204, 208 and 212, which makes 216 bytes.
std::vector<uint8_t> headerOf(const Input& in, uint32_t packedSize, uint32_t packedCheck, uint32_t keyCheck)
{
    std::vector<uint8_t> h(ArchiveNameSize, 0);
    // The field starts out all zero and at most 199 bytes are copied, so the name is terminated.
    std::memcpy(h.data(), in.name.data(), std::min(in.name.size(), ArchiveNameSize - 1));
    putLe32(h, static_cast<uint32_t>(in.data.size()));
    putLe32(h, packedSize);
    putLe32(h, packedCheck);
    putLe32(h, keyCheck);
    return h;
}

// The archive in memory, for buildArchive.
struct MemoryOutput : ArchiveOutput {
    std::vector<uint8_t> image;
    bool write(const uint8_t* data, size_t size) override
    {
        image.insert(image.end(), data, data + size);
        return true;
    }
};

}   // namespace

// Worker threads pack the smaller entries in memory while the calling thread writes everything in
// input order and packs the streamed entries itself. Once the pool runs, finishPool must come
// before each return, as destroying a thread that was not joined ends the program. Failures return
// false with error set, except that a worker's lack of memory is thrown as bad_alloc.
bool writeArchive(const std::vector<Input>& inputs, const std::string& key, const PackOptions& options,
                  unsigned threads, const PackProgress& progress, ArchiveOutput& out, std::string& error,
                  std::vector<uint64_t>* packedSizes)
{
    const uint32_t keyCheck = keyCheckOf(key);
    if (packedSizes)
        packedSizes->assign(inputs.size(), 0);
    // Counts the bytes put so far, which is also the offset at which the next header begins.
    uint64_t written = 0;
    auto put = [&](const uint8_t* p, size_t n) {
        if (!out.write(p, n))
            return false;
        written += n;
        return true;
    };
    const std::string writeFailed = "the archive cannot be written";
    if (!put(reinterpret_cast<const uint8_t*>(ArchiveMagic), ArchiveMagicSize)) {
        error = writeFailed;
        return false;
    }
    // A streamed entry has its header rewritten later, hence the need for a seekable output. On a
    // pipe even large entries are packed in memory. Workers call this too, so it must give the
    // same answer throughout.
    auto streamed = [&](size_t i) { return out.seekable() && inputs[i].data.size() >= StreamedEntryBytes; };

    // Entries packed in memory, several at a time, at most `window` ahead of the one written.
    threads = std::max(1u, threads);
    // Bounds how many packed entries wait in memory: with 4 threads the window is 8, so while
    // entry 3 is being waited for, entries up to 10 may be claimed.
    const size_t window = 2 * threads;
    // Guards next, writing, stop, packed and failures, which the workers and the writing thread
    // share.
    std::mutex lock;
    std::condition_variable changed;
    // A null pointer means not ready yet. A worker stores a vector even when packing failed, since
    // the writing thread waits for the pointer to be set.
    std::vector<std::unique_ptr<std::vector<uint8_t>>> packed(inputs.size());
    std::vector<std::string> failures(inputs.size());
    size_t next = 0, writing = 0;
    bool stop = false;
    // Hands out each index once, in order. Blocks while the window is full and returns false when
    // the worker should end.
    auto claim = [&](size_t& i) {
        std::unique_lock<std::mutex> hold(lock);
        for (;;) {
            // These belong to the writing thread, which would wait for no result from a worker.
            while (next < inputs.size() && streamed(next))
                ++next;
            // Looked at again after each wake-up, so finishPool can end a worker that waits for
            // the window to move.
            if (stop || next >= inputs.size())
                return false;
            if (next < writing + window) {
                i = next++;
                return true;
            }
            changed.wait(hold);
        }
    };
    auto work = [&] {
        for (size_t i; claim(i);) {
            const Input& in = inputs[i];
            PackOptions entryOptions = options;
            // Called without the lock and from several threads at once, so the callback has to do
            // its own locking. The index is captured by value.
            if (progress)
                entryOptions.progress = [&progress, i](size_t done) { progress({i, done, 0}); };
            auto stored = std::make_unique<std::vector<uint8_t>>();
            std::string failure;
            // An exception leaving a thread's function would end the whole program, so running out
            // of memory is carried over as text and thrown again by the writing thread.
            try {
                *stored = packData(in.data.data(), in.data.size(), entryOptions);
                // Checked before the key is applied: the plain packed stream is unpacked and
                // compared with the input.
                MemorySource source(stored->data(), stored->size());
                if (!unpacksTo(source, in))
                    failure = "packed stream of '" + in.name + "' does not unpack to its data";
            } catch (const std::bad_alloc&) {
                failure = "out of memory";
            }
            if (failure.empty() && progress)
                progress({i, in.data.size(), stored->size()});
            std::lock_guard<std::mutex> hold(lock);
            failures[i] = failure;
            packed[i] = std::move(stored);
            // One condition variable serves both the workers waiting for the window and the writer
            // waiting for an entry. Waking a single waiter could pick the wrong one.
            changed.notify_all();
        }
    };
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t)
        pool.emplace_back(work);
    // stop is set under the lock so that a worker about to wait cannot miss it. Entries already
    // being packed are completed before join returns.
    auto finishPool = [&] {
        {
            std::lock_guard<std::mutex> hold(lock);
            stop = true;
            changed.notify_all();
        }
        for (auto& t : pool)
            t.join();
        pool.clear();
    };

    for (size_t i = 0; i < inputs.size(); ++i) {
        const Input& in = inputs[i];
        if (streamed(i)) {
            {
                // The small entries after this one may be packed meanwhile.
                std::lock_guard<std::mutex> hold(lock);
                // Without this the window would stand still for as long as the large entry takes,
                // and the workers would run out of entries to claim.
                writing = i + 1;
                changed.notify_all();
            }
            // Header first, its sizes and check value filled in once the stream is written.
            const uint64_t headerAt = written;
            std::vector<uint8_t> header = headerOf(in, 0, 0, keyCheck);
            // Just holds the place: the final header has the same length and is written over it at
            // headerAt.
            bool ok = put(header.data(), header.size());
            uint64_t size = 0;
            uint32_t check = ArchiveChecksumStart;
            std::vector<uint8_t> piece;
            PackOptions entryOptions = options;
            if (progress)
                entryOptions.progress = [&progress, i](size_t done) { progress({i, done, 0}); };
            entryOptions.output = [&](const uint8_t* p, size_t n) {
                // The packer's bytes are const, so the key is applied to a copy. size still holds
                // the count before this piece and thus gives its position in the key.
                piece.assign(p, p + n);
                if (!key.empty())
                    for (size_t k = 0; k < n; ++k)
                        piece[k] = static_cast<uint8_t>(piece[k] ^ key[(size + k) % key.size()]);
                // Taken over the scrambled bytes, as StoredSource does when reading, so data can
                // be checked as it is stored.
                check = archiveChecksumUpdate(check, piece.data(), n);
                size += n;
                // Once a write has failed, later pieces are no longer written; the failure is
                // reported after packData returns.
                ok = ok && put(piece.data(), n);
            };
            packData(in.data.data(), in.data.size(), entryOptions);
            // The header's size field has 32 bits, so a larger count would be recorded wrongly by
            // the cast below.
            if (ok && size > UINT32_MAX) {
                finishPool();
                error = "the packed stream of '" + in.name + "' is larger than 4 GiB";
                return false;
            }
            header = headerOf(in, static_cast<uint32_t>(size), size ? check : 0, keyCheck);
            ok = ok && out.writeAt(headerAt, header.data(), header.size());
            if (!ok) {
                finishPool();
                error = writeFailed;
                return false;
            }
            // Read back from the output itself, so this check covers the written bytes and the key
            // as well as the packing.
            WrittenSource source(out, headerAt + ArchiveEntrySize, size, key);
            if (!unpacksTo(source, in)) {
                finishPool();
                error = "packed stream of '" + in.name + "' does not unpack to its data";
                return false;
            }
            if (progress)
                progress({i, in.data.size(), static_cast<size_t>(size)});
            if (packedSizes)
                (*packedSizes)[i] = size;
            continue;
        }
        std::unique_ptr<std::vector<uint8_t>> stored;
        std::string failure;
        {
            std::unique_lock<std::mutex> hold(lock);
            // Entries may be finished in any order; waiting for exactly this one keeps the archive
            // in the order of the inputs.
            changed.wait(hold, [&] { return packed[i] != nullptr; });
            stored = std::move(packed[i]);
            failure = failures[i];
            // Moved on before the entry is written, so a worker can claim another one while the
            // output is busy.
            writing = i + 1;
            changed.notify_all();
        }
        if (!failure.empty()) {
            finishPool();
            // Has to match the text set in the worker's catch block; it turns that failure back
            // into the exception the caller expects.
            if (failure == "out of memory")
                throw std::bad_alloc();
            error = failure;
            return false;
        }
        // Must come before headerOf is called: the check value covers the bytes as they are
        // stored, with the key applied.
        applyKey(stored->data(), stored->size(), key.c_str());
        if (packedSizes)
            (*packedSizes)[i] = stored->size();
        const std::vector<uint8_t> header = headerOf(in, static_cast<uint32_t>(stored->size()),
                                                     archiveChecksum(stored->data(), stored->size()), keyCheck);
        if (!put(header.data(), header.size()) || !put(stored->data(), stored->size())) {
            finishPool();
            error = writeFailed;
            return false;
        }
    }
    finishPool();
    return true;
}

// Turns writeArchive's false into a runtime_error carrying its message; bad_alloc passes through
// unchanged.
std::vector<uint8_t> buildArchive(const std::vector<Input>& inputs, const std::string& key, const PackOptions& options,
                                  unsigned threads, const PackProgress& progress)
{
    MemoryOutput out;
    std::string error;
    if (!writeArchive(inputs, key, options, threads, progress, out, error))
        throw std::runtime_error(error);
    // A member of a local object is not moved on return by itself; without std::move the whole
    // image would be copied.
    return std::move(out.image);
}

// Standard input was not opened here and stays open. A file whose magic was refused is still held
// in file_ and is closed here.
ArchiveReader::~ArchiveReader()
{
    if (file_ && !standard_)
        std::fclose(file_);
}

// On success the stream stands just after the magic, at the first header, where next() has to
// start. On failure error is set, and the reader is of no use for walking.
bool ArchiveReader::open(const std::string& path, std::string& error)
{
    standard_ = path == "-";
    shown_ = standard_ ? "standard input" : path;
    // Said the same on every system (Windows' open of a folder fails "Permission denied").
    if (sys::FileStatus st; !standard_ && sys::pathStatus(path.c_str(), st) && st.kind == sys::FileKind::Folder) {
        error = path + ": is a folder";
        return false;
    }
    file_ = standard_ ? stdin : std::fopen(path.c_str(), "rb");
    if (!file_) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    sys::FileStatus st;
    // Seeking is limited to regular files whose size and position are known; with a pipe, skip()
    // reads the data instead.
    if (sys::descriptorStatus(fileno(file_), st) && st.kind == sys::FileKind::Regular) {
        size_ = sys::fileSize(file_);
        seekable_ = size_ >= 0 && sys::fileTell(file_) >= 0;
    }
    uint8_t magic[ArchiveMagicSize];
    const size_t n = readSome(magic, sizeof magic);
    // Tells a read that failed from a file that is merely too short, which is reported as not
    // being an archive.
    if (n == 0 && std::ferror(file_)) {
        error = shown_ + ": " + std::strerror(errno);
        return false;
    }
    if (n < ArchiveMagicSize || std::memcmp(magic, ArchiveMagic, ArchiveMagicSize) != 0) {
        error = shown_ + ": not an archive (no VARC20 magic)";
        return false;
    }
    return true;
}

size_t ArchiveReader::readSome(uint8_t* to, size_t size) { return std::fread(to, 1, size, file_); }

// Expects the stream at a header: after open, after a skip that succeeded, or after a load that
// consumed the entry's data.
ArchiveReader::Next ArchiveReader::next(Entry& e)
{
    uint8_t h[ArchiveEntrySize];
    const size_t n = readSome(h, sizeof h);
    // Nothing left is the regular end. From 1 to 215 bytes cannot be a header, and trailing_ keeps
    // their number for the message.
    if (n < sizeof h) {
        trailing_ = n;
        return n ? Trailing : End;
    }
    std::memcpy(e.header.name, h, ArchiveNameSize);
    e.header.unpackedSize = readLe32(h + 200);
    e.header.packedSize = readLe32(h + 204);
    e.header.packedCheck = readLe32(h + 208);
    e.header.keyCheck = readLe32(h + 212);
    // strnlen stops at the end of the field, so a name without a terminating zero is taken as 200
    // bytes and not read into the sizes.
    e.name.assign(e.header.name, strnlen(e.header.name, ArchiveNameSize));
    return Found;
}

bool ArchiveReader::skip(const Entry& e)
{
    uint64_t left = e.header.packedSize;
    if (seekable_) {
        const int64_t here = sys::fileTell(file_);
        if (here >= 0 && here <= size_) {
            // Seeking beyond the end of a file succeeds, so a cut entry has to be noticed by
            // comparison: 150 packed bytes with 100 left give false. The stream is then put at the
            // end.
            if (static_cast<uint64_t>(size_ - here) < left) {
                sys::fileSeek(file_, 0, SEEK_END);
                return false;
            }
            return sys::fileSeek(file_, static_cast<int64_t>(left), SEEK_CUR) == 0;
        }
    }
    // Without seeking, or when the position is not usable, the data is read and dropped in pieces
    // of up to 64 KiB.
    uint8_t buffer[1 << 16];
    while (left > 0) {
        const size_t n = readSome(buffer, static_cast<size_t>(std::min<uint64_t>(left, sizeof buffer)));
        if (n == 0)
            return false;
        left -= n;
    }
    return true;
}

namespace {

// One entry's stored bytes from the archive: counted, checked and freed of the key on the way.
struct StoredSource : UnpackSource {
    std::function<size_t(uint8_t*, size_t)> readRaw;
    uint64_t left;
    const std::string& key;
    // Stored bytes handed out so far; it sets the key position and so carries over from one read
    // to the next.
    uint64_t done = 0;
    uint32_t check = ArchiveChecksumStart;
    bool cut = false;
    StoredSource(std::function<size_t(uint8_t*, size_t)> r, uint64_t n, const std::string& k)
        : readRaw(std::move(r)), left(n), key(k)
    {}
    size_t read(uint8_t* to, size_t size) override
    {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(size, left));
        size_t n = 0;
        // Asks again after a short count, so that 0 alone, from the end of the file or an error,
        // marks the entry as cut.
        while (n < want) {
            const size_t got = readRaw(to + n, want - n);
            if (got == 0) {
                cut = true;
                break;
            }
            n += got;
        }
        // Has to run before the key is removed in place, since the recorded check value covers the
        // stored bytes.
        check = archiveChecksumUpdate(check, to, n);
        if (!key.empty())
            for (size_t i = 0; i < n; ++i)
                to[i] = static_cast<uint8_t>(to[i] ^ key[(done + i) % key.size()]);
        done += n;
        left -= n;
        return n;
    }
    // The decompressor may stop before the last stored byte. Reading the rest completes the check
    // value and brings the archive to the next header.
    void drain()
    {
        uint8_t buffer[1 << 16];
        // After a cut, left stays above zero for good, so the second condition is what ends the
        // loop.
        while (left > 0 && !cut)
            read(buffer, sizeof buffer);
    }
};

}   // namespace

// Returns the first failure in a fixed order: key, empty packed data, sink, cut data, check value,
// unpacked size. A null sink checks the entry without keeping its output. Bytes may have reached
// the sink before a failure is known, so the caller must discard them unless the result is
// ArchiveOk.
int ArchiveReader::load(const Entry& e, const std::string& key, UnpackSink* sink)
{
    // The steps of the archive's own load, in its order of checks.
    if (keyCheckOf(key) != e.header.keyCheck) {
        // Passes over the data so that the caller can go on with next() after a wrong key.
        skip(e);
        return ArchiveKeyMismatch;
    }
    if (e.header.packedSize == 0)
        return ArchiveNoMemory;
    StoredSource source([this](uint8_t* to, size_t n) { return readSome(to, n); }, e.header.packedSize, key);
    // The stream is followed while its bytes are read; the check value decides once all are in.
    const int64_t produced = unpackStream(source, e.header.unpackedSize ? sink : nullptr, e.header.unpackedSize);
    // Returns without draining, so the stream is left inside the entry and next() cannot be used
    // after this code.
    if (produced == UnpackSinkFailed)
        return ArchiveSinkFailed;
    source.drain();
    if (source.cut)
        return ArchiveReadFailed;
    // Judged before the length, so altered bytes are reported as damaged data even when they also
    // upset the decompressor. ArchiveDamagedStream is left for streams whose stored bytes match
    // their check value.
    if ((e.header.packedSize ? source.check : 0) != e.header.packedCheck)
        return ArchiveDataMismatch;
    if (e.header.unpackedSize == 0)
        return ArchiveNoMemory;
    // Covers both a negative result of the decompressor and an output shorter than the header
    // records.
    if (produced != static_cast<int64_t>(e.header.unpackedSize))
        return ArchiveDamagedStream;
    return ArchiveOk;
}

const char* resultText(int code)
{
    switch (code) {
    case ArchiveOk: return "ok";
    case ArchiveReadFailed: return "cannot be read (cut short)";
    case ArchiveBadMagic: return "not an archive";
    case ArchiveDamagedStream: return "packed stream is damaged";
    case ArchiveNoMemory: return "empty entry, or out of memory";
    case ArchiveKeyMismatch: return "key check value differs (wrong key)";
    case ArchiveDataMismatch: return "data check value differs (damaged data)";
    // ArchiveSinkFailed ends up here as well; runExtract deals with that code before it asks for a
    // text.
    default: return "unknown failure";
    }
}

}   // namespace archivefile
