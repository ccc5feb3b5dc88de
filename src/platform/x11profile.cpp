// Reads the display profile that colour tools publish on the X root window.
// Kept apart: Xlib's macros (None, Bool, Status) clash with Qt names.
#include "platform/system.h"

#include <cstdlib>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

// Larger properties are not profiles we want to trust.
constexpr long maxProfileBytes = 64L * 1024 * 1024;

} // namespace

QByteArray x11RootIccProfile()
{
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name)
        return QByteArray();
    Display* display = XOpenDisplay(name);
    if (!display)
        return QByteArray();
    QByteArray bytes;
    const Atom atom = XInternAtom(display, "_ICC_PROFILE", True);
    if (atom != None) {
        Atom actualType = None;
        int actualFormat = 0;
        unsigned long items = 0, bytesAfter = 0;
        unsigned char* data = nullptr;
        const int status = XGetWindowProperty(display, DefaultRootWindow(display), atom, 0,
                                              maxProfileBytes / 4, False, AnyPropertyType,
                                              &actualType, &actualFormat, &items, &bytesAfter,
                                              &data);
        // Only 8-bit data read whole and within the limit is used.
        if (status == Success && data && actualFormat == 8 && bytesAfter == 0 && items > 0
            && items <= static_cast<unsigned long>(maxProfileBytes))
            bytes = QByteArray(reinterpret_cast<const char*>(data), static_cast<int>(items));
        if (data)
            XFree(data);
    }
    XCloseDisplay(display);
    return bytes;
}
