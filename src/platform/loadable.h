// The platform as a loadable module, for a program that reaches a device for one command only
// (korvex's live play): the program itself then links no device library.
//
//   void* module = sys::openLibrary(path to PlatformModuleFile)
//   auto entry = reinterpret_cast<PlatformModuleEntry>(sys::librarySymbol(module, PlatformModuleEntryName))
//   Platform& p = *entry();                          the module's running backend, as platform() picks it
#pragma once

#include "platform/platform.h"

inline constexpr const char* PlatformModuleFile = "korvex-platform.so";
inline constexpr const char* PlatformModuleEntryName = "korvexPlatformModule";

using PlatformModuleEntry = Platform* (*)();
