// Numbers in files, headers and the tools' arguments and answers follow the
// C conventions (a dot before the decimals) whatever the user's locale.
// The program sets the C library's numeric locale to "C" once, right after
// its application object is made; these conversions hold on their own for
// code run where nobody did (tests, another host of the engine).
#pragma once

#include <cstdarg>
#include <cstddef>
#include <locale.h>

// The C locale for the *_l conversions (strtod_l, strtof_l); never freed.
locale_t cNumericLocale();

// From here on the C library's numeric conversions use "C". The toolkit sets
// the C library's locale from the environment when the application object is
// made; its own locale (what the window shows) stays the user's.
void useCNumbersForData();

// sscanf, snprintf and vsnprintf in the C locale.
int cSscanf(const char* text, const char* format, ...) __attribute__((format(scanf, 2, 3)));
int cSnprintf(char* buffer, size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));
int cVsnprintf(char* buffer, size_t size, const char* format, va_list args) __attribute__((format(printf, 3, 0)));

// strtod and atof in the C locale.
double cStrtod(const char* text, char** end);
double cAtof(const char* text);
