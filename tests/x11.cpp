/*
 * Runs a private X server as a child process and looks at it, and acts on it, through an Xlib
 * connection. Xvfb yields the display name that an XConn opens, and XScreen turns that connection
 * into the watcher's view of a single window. Failed X requests are counted in one process-wide
 * counter, which several XConn methods compare before and after their calls to tell whether a
 * window went away under them. XScreen::find picks the window that its grab and actAsUser then
 * work on, so it has to come first.
 */
#include "x11.h"

#include "harness.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace harness
{

namespace
{

// Xlib calls its error handler with no state of the caller's, so what it
// records is global.
int xErrors = 0; // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)
// Takes the place of Xlib's default handler, which would end the process. Xlib ignores the
// returned value, so the raised count is the only trace of an error.
int recordXError(Display* /*display*/, XErrorEvent* /*error*/)
{
    ++xErrors;
    return 0;
}

// The handler is set for the whole process, and before the connection exists, so that no request
// on it can meet the default one.
Display* openDisplay(const std::string& display)
{
    XSetErrorHandler(recordXError);
    return XOpenDisplay(display.c_str());
}

} // namespace

// Starts the server and returns only once it has reported its display number, so display() is
// complete for whoever holds the object. If this throws, ~Xvfb does not run and only the
// destructor of server_ is left to deal with the child.
Xvfb::Xvfb()
{
    std::array<int, 2> fds{};
    if (pipe2(fds.data(), O_CLOEXEC) != 0) {
        fail("pipe");
    }
    // One 1280 x 1024 screen, no TCP, on a display number of its own choosing,
    // which it writes on the pipe, which it alone keeps open; no reset when
    // its last client goes, so that one run after another finds it as it
    // was. Its log goes to the running case's folder as it comes (nowhere
    // outside a case).
    server_ = std::make_unique<Child>(
        std::vector<std::string>{XVFB_BIN, "-displayfd", std::to_string(fds[1]), "-screen", "0",
                                 "1280x1024x24", "-nolisten", "tcp", "-noreset"},
        "/", std::vector<std::string>{"PATH=/usr/local/bin:/usr/bin:/bin"},
        std::vector<int>{fds[1]}, Output::discard, Evidence::current().logFile("xvfb.log"));
    // With this copy of the write end closed, a server that exits early shows up as end of file in
    // the loop below, instead of as a wait for the full timeout.
    close(fds[1]);
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    // The number may come in pieces, so reading goes on until the newline. The 20 seconds apply to
    // each wait, not to the loop as a whole.
    while (number.find('\n') == std::string::npos && poll(&p, 1, 20000) > 0) {
        std::array<char, 32> buf{};
        const ssize_t n = read(fds[0], buf.data(), buf.size());
        if (n <= 0) {
            break;
        }
        number.append(buf.data(), static_cast<size_t>(n));
    }
    close(fds[0]);
    if (number.find('\n') == std::string::npos) {
        throw std::runtime_error("Xvfb did not report a display");
    }
    // What was read as "7\n" becomes ":7".
    display_ = ":" + number.substr(0, number.find('\n'));
}

Xvfb::~Xvfb()
{
    kill(server_->pid(), SIGTERM);
    server_->wait(std::chrono::seconds(10));
}

// A throw here means ~XConn never runs, so XCloseDisplay is not given a null display.
XConn::XConn(const std::string& display) : dpy_(openDisplay(display))
{
    if (dpy_ == nullptr) {
        throw std::runtime_error("cannot open display " + display);
    }
}

XConn::~XConn()
{
    XCloseDisplay(dpy_);
}

std::vector<Window> XConn::viewableTopLevels()
{
    std::vector<Window> found;
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (XQueryTree(dpy_, DefaultRootWindow(dpy_), &root, &parent, &children, &count) == 0) {
        return found;
    }
    // Xlib hands the children back as a C array and its length.
    // NOLINTNEXTLINE(cppcoreguidelines-pro-bounds-pointer-arithmetic)
    const std::vector<Window> all(children, children + count);
    XFree(children);
    for (const Window child : all) {
        XWindowAttributes attrs;
        const int before = xErrors;
        // A window can be destroyed between the tree query and this call. The request then fails,
        // and the window is left out instead of ending the listing.
        if (XGetWindowAttributes(dpy_, child, &attrs) != 0 && xErrors == before &&
            attrs.map_state == IsViewable && attrs.width > 1 && attrs.height > 1) {
            found.push_back(child);
        }
    }
    return found;
}

std::string XConn::wmName(Window w)
{
    char* name = nullptr;
    std::string out;
    if (XFetchName(dpy_, w, &name) != 0 && name != nullptr) {
        out = name;
        XFree(name);
    }
    return out;
}

std::string XConn::netWmName(Window w)
{
    const Atom prop = XInternAtom(dpy_, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(dpy_, "UTF8_STRING", False);
    Atom type = 0;
    int format = 0;
    unsigned long items = 0;
    unsigned long rest = 0;
    unsigned char* data = nullptr;
    std::string out;
    // The length is counted in 32-bit units, so 1024 asks for at most 4096 bytes; a longer name is
    // cut there.
    if (XGetWindowProperty(dpy_, w, prop, 0, 1024, False, utf8, &type, &format, &items, &rest,
                           &data) == Success &&
        data != nullptr) {
        // For a property of another type the server returns that type and no contents, and the
        // name stays empty. With format 8, items is a count of bytes.
        if (type == utf8 && format == 8) {
            out.resize(items);
            std::memcpy(out.data(), data, items);
        }
        XFree(data);
    }
    return out;
}

bool XConn::geometry(Window w, int& x, int& y, int& width, int& height)
{
    const int before = xErrors;
    XWindowAttributes attrs;
    Window child = 0;
    // Translating the window's own corner (0, 0) gives its place on the root window, even where
    // its parent is another window; attrs.x and attrs.y are relative to the parent.
    if (XGetWindowAttributes(dpy_, w, &attrs) == 0 ||
        XTranslateCoordinates(dpy_, w, DefaultRootWindow(dpy_), 0, 0, &x, &y, &child) == 0) {
        return false;
    }
    width = attrs.width;
    height = attrs.height;
    return xErrors == before;
}

std::optional<Image> XConn::grab(Window w, int x, int y, int width, int height)
{
    const int before = xErrors;
    XImage* xi = XGetImage(dpy_, w, x, y, static_cast<unsigned>(width),
                           static_cast<unsigned>(height), AllPlanes, ZPixmap);
    // Waits until the server has handled everything sent, so that an error belonging to this grab
    // is counted before the check. A window that has gone, or a rectangle reaching outside it,
    // ends as nullopt.
    XSync(dpy_, False);
    if (xi == nullptr || xErrors != before) {
        if (xi != nullptr) {
            XDestroyImage(xi);
        }
        return std::nullopt;
    }
    Image img;
    img.width = width;
    img.height = height;
    img.pixels.reserve(static_cast<size_t>(width) * static_cast<size_t>(height));
    // Xvfb's 24-bit visual comes as 32-bit words in the machine's byte order;
    // reading those directly keeps a full grab short, which matters because
    // the watcher cannot look at the window while it converts one.
    const uint16_t one = 1;
    uint8_t firstByte = 0;
    std::memcpy(&firstByte, &one, 1);
    const bool littleEndian = firstByte == 1;
    const bool words = xi->bits_per_pixel == 32 && littleEndian && xi->byte_order == LSBFirst &&
                       xi->red_mask == 0xff0000 && xi->green_mask == 0xff00 &&
                       xi->blue_mask == 0xff;
    for (int row = 0; row < height; ++row) {
        for (int col = 0; col < width; ++col) {
            unsigned long p = 0;
            if (words) {
                uint32_t word = 0;
                // Rows are bytes_per_line apart, which may include padding. With 5120 bytes a
                // line, row 2 and column 3 lie at 10240 + 12 = 10252.
                const size_t at =
                    (static_cast<size_t>(row) * static_cast<size_t>(xi->bytes_per_line)) +
                    (static_cast<size_t>(col) * 4);
                // The image's pixels are a C buffer of Xlib's.
                // NOLINTNEXTLINE(cppcoreguidelines-pro-bounds-pointer-arithmetic)
                std::memcpy(&word, xi->data + at, 4);
                p = word;
            } else {
                p = XGetPixel(xi, col, row);
            }
            // A pixel of 0x123456 splits into red 0x12, green 0x34 and blue 0x56.
            img.pixels.push_back(Rgb{static_cast<int>((p & xi->red_mask) >> 16),
                                     static_cast<int>((p & xi->green_mask) >> 8),
                                     static_cast<int>(p & xi->blue_mask)});
        }
    }
    XDestroyImage(xi);
    return img;
}

// Sends the close request first and the pointer and key input after it, without waiting for the
// program to answer in between.
void XConn::actAsUser(XWindow w)
{
    XEvent close{};
    close.xclient.type = ClientMessage;
    close.xclient.window = w;
    close.xclient.message_type = XInternAtom(dpy_, "WM_PROTOCOLS", False);
    close.xclient.format = 32;
    // A client message's data is Xlib's union of byte, short and long arrays.
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-union-access)
    close.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy_, "WM_DELETE_WINDOW", False));
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-union-access)
    close.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the server delivers the event to the client that created the
    // window.
    XSendEvent(dpy_, w, False, NoEventMask, &close);

    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    geometry(w, x, y, width, height);
    // Aims at the middle in root coordinates: a window of 640 x 480 at (100, 50) is clicked at
    // (420, 290).
    XTestFakeMotionEvent(dpy_, DefaultScreen(dpy_), x + (width / 2), y + (height / 2), CurrentTime);
    XTestFakeButtonEvent(dpy_, 1, True, CurrentTime);
    XTestFakeButtonEvent(dpy_, 1, False, CurrentTime);
    for (const KeySym key :
         {KeySym{XK_Escape}, KeySym{XK_q}, KeySym{XK_Return}, KeySym{XK_space}}) {
        const KeyCode code = XKeysymToKeycode(dpy_, key);
        // Each press is paired with its release, so no key stays held down for what follows.
        XTestFakeKeyEvent(dpy_, code, True, CurrentTime);
        XTestFakeKeyEvent(dpy_, code, False, CurrentTime);
    }
    // Xlib buffers requests; this sends them out and returns once the server has processed them.
    XSync(dpy_, False);
}

// Chooses the window afresh on each call and remembers it in win_. When there is none, win_ goes
// back to 0 and w is left as it was.
bool XScreen::find(Watch& w)
{
    const auto tops = x_.viewableTopLevels();
    // The list runs from the bottom of the stack to the top, so with several windows the lowest
    // one is taken; shownWindows still tells how many there were.
    win_ = tops.empty() ? 0 : tops.front();
    if (win_ == 0) {
        return false;
    }
    w.shownWindows = static_cast<int>(tops.size());
    w.names = {x_.wmName(win_), x_.netWmName(win_)};
    int x = 0;
    int y = 0;
    x_.geometry(win_, x, y, w.width, w.height);
    w.position = std::make_pair(x, y);
    return true;
}

// The coordinates are relative to the window that the last find chose, not to the screen.
std::optional<Image> XScreen::grab(int x, int y, int width, int height)
{
    return x_.grab(win_, x, y, width, height);
}

void XScreen::actAsUser()
{
    x_.actAsUser(win_);
}

} // namespace harness
