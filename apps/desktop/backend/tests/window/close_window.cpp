// Kept apart from the tests: Xlib's headers define macros (None, Status, Bool) that clash with
// other headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <string>
#include <sys/types.h>

// Opens the named X display, walks the root window's direct children, and sends a WM_PROTOCOLS
// client message carrying WM_DELETE_WINDOW to the first one whose _NET_WM_PID equals pid and whose
// name equals title. Returns true only when that send succeeded, so it is false when the display
// cannot open or no child matches yet.
bool close_window_of(const std::string& display_name, pid_t pid, const std::string& title) {
    Display* display = XOpenDisplay(display_name.c_str());
    if (display == nullptr) {
        return false;
    }
    // With False, each atom is created if the server does not know it yet.
    const Atom pid_atom = XInternAtom(display, "_NET_WM_PID", False);
    const Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
    const Atom delete_window = XInternAtom(display, "WM_DELETE_WINDOW", False);
    Window root_return = 0;
    Window parent_return = 0;
    Window* children = nullptr;
    unsigned count = 0;
    bool sent = false;
    XQueryTree(display, DefaultRootWindow(display), &root_return, &parent_return, &children, &count);
    // The loop ends after the first successful send, so at most one window is asked to close.
    for (unsigned i = 0; i < count && !sent; ++i) {
        Atom type = 0;
        int format = 0;
        unsigned long items = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display, children[i], pid_atom, 0, 1, False, XA_CARDINAL, &type, &format,
                               &items, &after, &data) != Success ||
            data == nullptr) {
            continue;
        }
        // Xlib returns format-32 properties as an array of long, so the one item is read as
        // unsigned long.
        const bool owned = items == 1 && static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data)) == pid;
        XFree(data);
        char* name = nullptr;
        const bool titled = XFetchName(display, children[i], &name) != 0 && name != nullptr && title == name;
        if (name != nullptr) {
            XFree(name);
        }
        if (!owned || !titled) {
            continue;
        }
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = children[i];
        event.xclient.message_type = protocols;
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(delete_window);
        event.xclient.data.l[1] = CurrentTime;
        sent = XSendEvent(display, children[i], False, NoEventMask, &event) != 0;
    }
    if (children != nullptr) {
        XFree(children);
    }
    // Flushing delivers the queued event before the connection closes.
    XFlush(display);
    XCloseDisplay(display);
    return sent;
}
