// bindLibraries over dlopen / dlsym, and the clock's binding table.
#include "host/binding.h"

#include <cstring>
#include <dlfcn.h>

// Looks up system functions by name at run time and stores their addresses in the slots listed by
// the tables below, overwriting with null whatever cannot be found.
void bindLibraries(const LibraryBinding* table)
{
    for (const LibraryBinding* library = table; library && library->name && *library->name; ++library) {
        void* handle = dlopen(library->name, RTLD_NOW | RTLD_LOCAL);
        for (const FunctionBinding* f = library->functions; f && f->name && *f->name; ++f) {
            if (!f->slot)
                continue;
            // A null handle must not reach dlsym: glibc takes it as RTLD_DEFAULT and would search
            // the libraries already loaded.
            void* address = handle ? dlsym(handle, f->name) : nullptr;
            BoundFunction function = nullptr;
            static_assert(sizeof function == sizeof address);
            // Copies the bits because C++ only conditionally supports casting an object pointer to
            // a function pointer.
            std::memcpy(&function, &address, sizeof function);
            *f->slot = function;
        }
    }
}

// The slot the clock reads through; see clock_log.cpp.
BoundFunction timerClockGettime = nullptr;

static const FunctionBinding timerFunctions[] = {
    {"clock_gettime", &timerClockGettime},
    {"", nullptr},
};

// Visible to other files only through the extern declaration in binding.h; a namespace-scope const
// is otherwise local.
const LibraryBinding timerLibraries[] = {
    {"libc.so.6", timerFunctions},
    {"", nullptr},
};
