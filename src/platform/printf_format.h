/// @file
/// The check of printf-style formats for our own formatting functions. MinGW's GCC reads "printf"
/// as msvcrt.dll's older rules (no %zu); Windows builds use MinGW's C99 printf family, "gnu_printf".
#pragma once

#ifdef __MINGW32__
#define KORVEX_PRINTF_FORMAT(string, first) __attribute__((format(gnu_printf, string, first)))
#else
/// Marks a function's printf-style format: `string` is the format's parameter number, `first` the
/// first argument's (1-based); the compiler then checks every call.
#define KORVEX_PRINTF_FORMAT(string, first) __attribute__((format(printf, string, first)))
#endif
