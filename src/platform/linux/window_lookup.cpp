#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/handle.hpp"
#include "platform/outside.hpp"

namespace kestrane::platform {

namespace {

template <typename T>
using XPtr = base::Handle<T, XFree>;

// A property's raw items, or nothing when the window does not have it.
std::optional<std::vector<unsigned char>> property_bytes(Display* display, Window window,
                                                         Atom property, Atom type) {
    Atom actual_type = None;
    int actual_format = 0;
    unsigned long items = 0, remaining = 0;
    unsigned char* raw = nullptr;
    int status = XGetWindowProperty(display, window, property, 0, 4096, False, type, &actual_type,
                                    &actual_format, &items, &remaining, &raw);
    XPtr<unsigned char> data(raw);
    if (status != Success || actual_type == None || raw == nullptr) return std::nullopt;
    std::size_t unit =
        actual_format == 32 ? sizeof(long) : static_cast<std::size_t>(actual_format) / 8;
    return std::vector<unsigned char>(raw, raw + items * unit);
}

bool has_title(Display* display, Window window, std::string_view title) {
    Atom net_wm_name = XInternAtom(display, "_NET_WM_NAME", False);
    Atom utf8_string = XInternAtom(display, "UTF8_STRING", False);
    if (auto name = property_bytes(display, window, net_wm_name, utf8_string)) {
        if (std::string_view(reinterpret_cast<const char*>(name->data()), name->size()) == title) {
            return true;
        }
    }
    if (auto name = property_bytes(display, window, XA_WM_NAME, AnyPropertyType)) {
        return std::string_view(reinterpret_cast<const char*>(name->data()), name->size()) == title;
    }
    return false;
}

std::vector<Window> children_of(Display* display, Window window) {
    Window root = 0, parent = 0;
    Window* raw = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display, window, &root, &parent, &raw, &count) == 0) return {};
    XPtr<Window> children(raw);
    return std::vector<Window>(raw, raw + count);
}

// The windows a window manager lists as its clients, else the root's children and, below
// reparenting frames, their children.
std::vector<Window> top_level_windows(Display* display, Window root) {
    Atom client_list = XInternAtom(display, "_NET_CLIENT_LIST", False);
    if (auto bytes = property_bytes(display, root, client_list, XA_WINDOW)) {
        const auto* ids = reinterpret_cast<const unsigned long*>(bytes->data());
        std::vector<Window> windows(ids, ids + bytes->size() / sizeof(unsigned long));
        if (!windows.empty()) return windows;
    }
    std::vector<Window> windows;
    for (Window child : children_of(display, root)) {
        windows.push_back(child);
        for (Window grandchild : children_of(display, child)) windows.push_back(grandchild);
    }
    return windows;
}

bool window_manager_runs(Display* display, Window root) {
    Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
    return property_bytes(display, root, check, XA_WINDOW).has_value();
}

void send_to_window_manager(Display* display, Window root, Window window, const char* message,
                            long first) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, message, False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = first;
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
}

// A window may go away while it is looked at; its errors must not end the program.
int ignore_error(Display*, XErrorEvent*) {
    return 0;
}

class ErrorsIgnored {
  public:
    ErrorsIgnored() : previous_(XSetErrorHandler(ignore_error)) {}
    ~ErrorsIgnored() { XSetErrorHandler(previous_); }
    ErrorsIgnored(const ErrorsIgnored&) = delete;
    ErrorsIgnored& operator=(const ErrorsIgnored&) = delete;

  private:
    int (*previous_)(Display*, XErrorEvent*);
};

bool wayland_session() {
    const char* display = std::getenv("WAYLAND_DISPLAY");
    return display != nullptr && *display != '\0';
}

// The window titled so on the X display (XWayland's too), raised and focused.
bool raise_x11_window(std::string_view title) {
    const base::Handle<Display, XCloseDisplay> display(XOpenDisplay(nullptr));
    if (!display) return false;
    ErrorsIgnored errors_ignored;
    Display* d = display.get();
    Window root = DefaultRootWindow(d);

    std::optional<Window> found;
    for (Window window : top_level_windows(d, root)) {
        if (has_title(d, window, title)) {
            found = window;
            break;
        }
    }
    if (!found) return false;

    XMapRaised(d, *found);  // also takes an iconified window back to its normal state
    if (window_manager_runs(d, root)) {
        // Source 2: a request on the user's behalf (a second start of the program).
        send_to_window_manager(d, root, *found, "_NET_ACTIVE_WINDOW", 2);
    } else {
        XWindowAttributes attributes{};
        if (XGetWindowAttributes(d, *found, &attributes) != 0 &&
            attributes.map_state == IsViewable) {
            XSetInputFocus(d, *found, RevertToParent, CurrentTime);
        }
    }
    XSync(d, False);
    return true;
}

}  // namespace

// Under Wayland no client may look up or raise another's window: the running instance presents
// itself with the activation token its ping carried, so it counts as found.
bool bring_window_forward(std::string_view title) {
    return raise_x11_window(title) || wayland_session();
}

}  // namespace kestrane::platform
