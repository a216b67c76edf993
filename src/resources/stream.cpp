// Resource streams: a resource loaded whole into memory when opened (from the open archive,
// or from disk when no archive is open), then read like a file.
#include "resources/stream.h"

#include "resources/archive.h"
#include "platform/system.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The open mode's letters compared without case, in ASCII ("rb", "RB", "Rb").
bool sameLettersIgnoringCase(const char* a, const char* b)
{
    for (;; ++a, ++b) {
        const char x = *a >= 'A' && *a <= 'Z' ? static_cast<char>(*a - 'A' + 'a') : *a;
        const char y = *b >= 'A' && *b <= 'Z' ? static_cast<char>(*b - 'A' + 'a') : *b;
        if (x != y)
            return false;
        if (x == '\0')
            return true;
    }
}

ResourceStream* openFromArchive(const char* name)
{
    ArchiveEntry entry;
    if (archiveFindEntry(name, &entry) != ArchiveOk)
        return nullptr;
    // The stream's size is a signed 32-bit count.
    if (entry.unpackedSize > INT32_MAX)
        return nullptr;
    auto* stream = static_cast<ResourceStream*>(std::malloc(sizeof(ResourceStream)));
    if (!stream)
        return nullptr;
    int code = 0;
    uint8_t* data = archiveLoadEntry(&entry, &code);
    if (!data) {
        std::free(stream);
        return nullptr;
    }
    stream->size = static_cast<int32_t>(entry.unpackedSize);
    stream->position = 0;
    stream->data = data;
    return stream;
}

ResourceStream* openFromDisk(const char* name)
{
    FILE* file = sys::openRegularFile(name);   // never a fifo, which would wait for a writer
    if (!file)
        return nullptr;
    ResourceStream* stream = nullptr;
    uint8_t* data = nullptr;
    const int64_t length = sys::fileSize(file);
    // A file of 0 bytes gives no stream: no block of 0 bytes is handed out.
    if (length > 0 && length <= INT32_MAX) {
        stream = static_cast<ResourceStream*>(std::malloc(sizeof(ResourceStream)));
        data = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(length)));
        if (stream && data && std::fread(data, 1, static_cast<size_t>(length), file) == static_cast<size_t>(length)) {
            std::fclose(file);
            stream->size = static_cast<int32_t>(length);
            stream->position = 0;
            stream->data = data;
            return stream;
        }
    }
    std::fclose(file);
    std::free(data);
    std::free(stream);
    return nullptr;
}

}   // namespace

ResourceStream* resourceOpen(const char* name, const char* mode)
{
    if (!name || !mode || !sameLettersIgnoringCase(mode, "rb"))
        return nullptr;
    // Once an archive is open, names come from it alone.
    return archiveIsOpen() ? openFromArchive(name) : openFromDisk(name);
}

int resourceClose(ResourceStream* stream)
{
    if (stream) {
        std::free(stream->data);
        std::free(stream);
    }
    return 0;
}

int32_t resourceRead(void* destination, int32_t itemSize, int32_t itemCount, ResourceStream* stream)
{
    if (!stream || !destination || itemCount <= 0 || itemSize < 0)
        return 0;
    if (itemSize == 0)
        return itemCount;   // every empty item fits
    int32_t remaining = stream->size - stream->position;
    if (remaining <= 0)
        return 0;
    int32_t items = remaining / itemSize;
    if (items > itemCount)
        items = itemCount;
    size_t bytes = static_cast<size_t>(items) * static_cast<size_t>(itemSize);
    std::memcpy(destination, stream->data + stream->position, bytes);
    stream->position += static_cast<int32_t>(bytes);
    return items;
}

int resourceEof(const ResourceStream* stream) { return (!stream || stream->position >= stream->size) ? 1 : 0; }

int32_t resourceTell(const ResourceStream* stream) { return stream ? stream->position : -1; }

int resourceSeek(ResourceStream* stream, int32_t offset, int origin)
{
    if (!stream)
        return -1;
    int64_t target;
    switch (origin) {
    case 0: target = offset; break;
    case 1: target = int64_t(stream->position) + offset; break;
    case 2:
        if (offset > 0)
            return -1;
        target = int64_t(stream->size) + offset;
        break;
    default: return -1;   // an unknown origin is an error, not a silent success
    }
    if (target < 0 || target > stream->size)
        return -1;
    stream->position = static_cast<int32_t>(target);
    return 0;
}

int resourceGetc(ResourceStream* stream)
{
    if (!stream || stream->position >= stream->size)
        return -1;
    return stream->data[stream->position++];
}

uint8_t* resourceData(ResourceStream* stream) { return stream ? stream->data : nullptr; }
