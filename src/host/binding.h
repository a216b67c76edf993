// Run-time binding of functions in system libraries by name (dlopen / dlsym).
//
//   static BoundFunction mySlot;                       a slot: null until bound, null if missing
//   static const FunctionBinding fns[] = {{"name", &mySlot}, {"", nullptr}};
//   static const LibraryBinding libs[] = {{"libfoo.so.1", fns}, {"", nullptr}};
//   bindLibraries(libs);                               fills every slot; call through a cast
//                                                      to the function's real type, never when null
#pragma once

using BoundFunction = void (*)();

struct FunctionBinding {
    const char* name;      // exported function name; "" or null ends the list
    BoundFunction* slot;   // receives the address, or null when the library or name is missing
};

struct LibraryBinding {
    const char* name;                    // library file name; "" or null ends the table
    const FunctionBinding* functions;
};

// Loads each library of the table (never unloaded) and fills each slot of its list. Reports
// nothing: a library that does not load or a name it lacks leaves a null slot.
void bindLibraries(const LibraryBinding* table);

// The clock's table: the C library's clock_gettime. When its slot is null, or when the platform
// drives time itself, the platform's counter serves instead.
extern const LibraryBinding timerLibraries[];
