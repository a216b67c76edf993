// bindLibraries over the system's dynamic libraries, and the clock's binding table.
#include "platform/binding.h"

#include "platform/system.h"

#include <cstring>

// A null table binds nothing, since the loop tests the pointer before the name. Slots are
// overwritten on each call.
void bindLibraries(const LibraryBinding* table)
{
    for (const LibraryBinding* library = table; library && library->name && *library->name; ++library) {
        void* handle = sys::openLibrary(library->name);
        for (const FunctionBinding* f = library->functions; f && f->name && *f->name; ++f) {
            if (!f->slot)
                continue;
            // The handle is not tested here, so for a library that did not open, the null slot
            // depends on librarySymbol.
            void* address = sys::librarySymbol(handle, f->name);
            BoundFunction function = nullptr;
            static_assert(sizeof function == sizeof address);
            // The bits are copied because standard C++ does not guarantee a cast from an object
            // pointer to a function pointer.
            std::memcpy(&function, &address, sizeof function);
            *f->slot = function;
        }
    }
}

namespace {

// The slot the clock reads through.
BoundFunction timerSlot = nullptr;

const FunctionBinding timerFunctions[] = {
    {sys::timerFunctionName(), &timerSlot},
    {"", nullptr},
};

}   // namespace

const LibraryBinding timerLibraries[] = {
    {sys::timerLibraryName(), timerFunctions},
    {"", nullptr},
};

bool readTimerMilliseconds(uint32_t& milliseconds) { return sys::readBoundTimer(timerSlot, milliseconds); }
