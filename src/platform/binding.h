// Run-time binding of functions in system libraries by name (the system's dynamic libraries).
//
//   static BoundFunction mySlot;                       a slot: null until bound, null if missing
//   static const FunctionBinding fns[] = {{"name", &mySlot}, {"", nullptr}};
//   static const LibraryBinding libs[] = {{"libfoo.so.1", fns}, {"", nullptr}};
//   bindLibraries(libs);                               fills every slot; call through a cast
//                                                      to the function's real type, never when null
//   readTimerMilliseconds(ms)                          the clock's own slot, read for the host
#pragma once

#include <cstdint>

using BoundFunction = void (*)();

struct FunctionBinding {
    const char* name;      // exported function name; "" or null ends the list
    BoundFunction* slot;   // receives the address, or null when the library or name is missing
};

struct LibraryBinding {
    const char* name;   // library file name; "" or null ends the table
    const FunctionBinding* functions;
};

// Loads each library of the table (never unloaded) and fills each slot of its list. Reports
// nothing: a library that does not load or a name it lacks leaves a null slot.
void bindLibraries(const LibraryBinding* table);

// The clock's table: the system's own millisecond clock, bound by name. When its slot is null, or
// when the platform drives time itself, the platform's counter serves instead.
extern const LibraryBinding timerLibraries[];

// Reads the bound clock in milliseconds; false while its slot is null or when the read fails.
bool readTimerMilliseconds(uint32_t& milliseconds);
