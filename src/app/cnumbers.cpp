/*
 * Numeric parsing and printing fixed to the C locale: the scanf and printf wrappers switch the
 * calling thread to one shared C locale with uselocale for the call and then restore the previous
 * one, while cStrtod passes that locale to strtod_l directly.
 */
#include "app/cnumbers.h"

#include <clocale>
#include <cstdio>
#include <cstdlib>

namespace {

// The calling thread converts in the C locale for the scope.
class cLocaleScope {
public:
    // uselocale returns the thread's previous locale, which the destructor puts back.
    cLocaleScope() : previous(uselocale(cNumericLocale())) {}
    ~cLocaleScope() { uselocale(previous); }
    cLocaleScope(const cLocaleScope&) = delete;
    cLocaleScope& operator=(const cLocaleScope&) = delete;

private:
    locale_t previous;
};

} // namespace

locale_t cNumericLocale()
{
    // Created once on first use and shared by all threads.
    static const locale_t c = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
    return c;
}

void useCNumbersForData()
{
    // Changes only the numeric category, process-wide.
    std::setlocale(LC_NUMERIC, "C");
}

int cSscanf(const char* text, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    int n;
    {
        // The scope closes before va_end, so the old locale is back before returning.
        cLocaleScope c;
        n = std::vsscanf(text, format, args);
    }
    va_end(args);
    return n;
}

int cVsnprintf(char* buffer, size_t size, const char* format, va_list args)
{
    cLocaleScope c;
    return std::vsnprintf(buffer, size, format, args);
}

int cSnprintf(char* buffer, size_t size, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const int n = cVsnprintf(buffer, size, format, args);
    va_end(args);
    return n;
}

double cStrtod(const char* text, char** end)
{
    return strtod_l(text, end, cNumericLocale());
}

double cAtof(const char* text)
{
    return cStrtod(text, nullptr);
}
