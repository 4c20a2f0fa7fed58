#include "harness.h"

#include <SDL.h>
#include <SDL_ttf.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace harness
{

namespace
{

[[noreturn]] void fail(const std::string& what)
{
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

int statusOf(int raw)
{
    if (WIFEXITED(raw)) {
        return WEXITSTATUS(raw);
    }
    if (WIFSIGNALED(raw)) {
        return 128 + WTERMSIG(raw);
    }
    return -1;
}

// An argv or envp for exec, which takes char* but writes through none of them.
std::vector<char*> cStrings(const std::vector<std::string>& v)
{
    std::vector<char*> out(v.size() + 1, nullptr);
    std::transform(v.begin(), v.end(), out.begin(), [](const std::string& s) {
        return const_cast<char*>(s.c_str()); // NOLINT(cppcoreguidelines-pro-type-const-cast)
    });
    return out;
}

// open(2) and fcntl(2) are declared variadic in C; these are the harness's
// only calls of them.
int openDevNull()
{
    return open("/dev/null", O_RDWR); // NOLINT(cppcoreguidelines-pro-type-vararg)
}

void setFdFlags(int fd, int command, int flags)
{
    fcntl(fd, command, flags); // NOLINT(cppcoreguidelines-pro-type-vararg)
}

// Xlib calls its error handler with no state of the caller's, so what it
// records is global.
int xErrors = 0; // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)
int recordXError(Display* /*display*/, XErrorEvent* /*error*/)
{
    ++xErrors;
    return 0;
}

Display* openDisplay(const std::string& display)
{
    XSetErrorHandler(recordXError);
    return XOpenDisplay(display.c_str());
}

} // namespace

Xvfb::Xvfb()
{
    std::array<int, 2> fds{};
    if (pipe2(fds.data(), O_CLOEXEC) != 0) {
        fail("pipe");
    }
    const std::vector<std::string> argv{XVFB_BIN,       "-displayfd", "3",   "-screen", "0",
                                        "1280x1024x24", "-nolisten",  "tcp", "-noreset"};
    auto args = cStrings(argv);
    pid_ = fork();
    if (pid_ < 0) {
        fail("fork");
    }
    if (pid_ == 0) {
        dup2(fds[1], 3); // clears O_CLOEXEC on the copy
        const int null = openDevNull();
        if (null >= 0) {
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
        }
        execvp(args[0], args.data());
        _exit(127);
    }
    close(fds[1]);
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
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
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        throw std::runtime_error("Xvfb did not report a display");
    }
    display_ = ":" + number.substr(0, number.find('\n'));
}

Xvfb::~Xvfb()
{
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
}

TempDir::TempDir()
{
    const char* base = std::getenv("TMPDIR");
    std::string templ = std::string(base != nullptr && *base != '\0' ? base : "/tmp") +
                        "/simple-graphics-test.XXXXXX";
    if (mkdtemp(templ.data()) == nullptr) {
        fail("mkdtemp");
    }
    path_ = templ;
}

TempDir::~TempDir()
{
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

void stageFont(const std::filesystem::path& dir, const std::string& font)
{
    copyFont(font, dir / fontPath);
}

void copyFont(const std::string& font, const std::filesystem::path& file)
{
    std::filesystem::create_directories(file.parent_path());
    std::filesystem::copy_file(font, file, std::filesystem::copy_options::overwrite_existing);
}

Child::Child(const std::vector<std::string>& argv, const std::filesystem::path& cwd,
             const std::vector<std::string>& env, const std::vector<int>& keepFds)
{
    std::array<int, 2> out{};
    std::array<int, 2> err{};
    if (pipe2(out.data(), O_CLOEXEC) != 0 || pipe2(err.data(), O_CLOEXEC) != 0) {
        fail("pipe");
    }
    auto args = cStrings(argv);
    auto envp = cStrings(env);
    pid_ = fork();
    if (pid_ < 0) {
        fail("fork");
    }
    if (pid_ == 0) {
        const int null = openDevNull();
        if (null >= 0) {
            dup2(null, 0);
        }
        dup2(out[1], 1);
        dup2(err[1], 2);
        for (int fd : keepFds) {
            setFdFlags(fd, F_SETFD, 0);
        }
        if (chdir(cwd.c_str()) != 0) {
            _exit(126);
        }
        execve(args[0], args.data(), envp.data());
        _exit(127);
    }
    close(out[1]);
    close(err[1]);
    outFd_ = out[0];
    errFd_ = err[0];
    setFdFlags(outFd_, F_SETFL, O_NONBLOCK);
    setFdFlags(errFd_, F_SETFL, O_NONBLOCK);
}

Child::~Child()
{
    if (status_ < 0 && pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    for (int fd : {outFd_, errFd_}) {
        if (fd >= 0) {
            close(fd);
        }
    }
}

void Child::drain()
{
    std::array<char, 4096> buf{};
    ssize_t n = 0;
    while ((n = read(outFd_, buf.data(), buf.size())) > 0) {
        out_.append(buf.data(), static_cast<size_t>(n));
    }
    while ((n = read(errFd_, buf.data(), buf.size())) > 0) {
        err_.append(buf.data(), static_cast<size_t>(n));
    }
}

bool Child::exited()
{
    drain();
    if (status_ >= 0) {
        return true;
    }
    int raw = 0;
    if (waitpid(pid_, &raw, WNOHANG) == pid_) {
        status_ = statusOf(raw);
        return true;
    }
    return false;
}

Result Child::wait(std::chrono::milliseconds timeout)
{
    const auto deadline = Clock::now() + timeout;
    while (!exited()) {
        if (Clock::now() > deadline) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            status_ = 999; // not a status a process can give: it was killed here
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Whatever is still in the pipes once the writer is gone (a process it
    // started may still hold them open: wait a second at most).
    const auto last = Clock::now() + std::chrono::seconds(1);
    for (auto [fd, text] : {std::pair{outFd_, &out_}, std::pair{errFd_, &err_}}) {
        setFdFlags(fd, F_SETFL, 0);
        pollfd p{fd, POLLIN, 0};
        while (Clock::now() < last &&
               poll(&p, 1,
                    static_cast<int>(
                        std::chrono::duration_cast<std::chrono::milliseconds>(last - Clock::now())
                            .count())) > 0) {
            std::array<char, 4096> buf{};
            const ssize_t n = read(fd, buf.data(), buf.size());
            if (n <= 0) {
                break;
            }
            text->append(buf.data(), static_cast<size_t>(n));
        }
    }
    std::cerr << err_;
    return Result{status_, out_, err_};
}

std::vector<std::string> baseEnv(const std::string& display, const std::vector<std::string>& extra)
{
    std::vector<std::string> env{"PATH=/usr/local/bin:/usr/bin:/bin", "DISPLAY=" + display,
                                 "SDL_VIDEODRIVER=x11"};
    if (const char* home = std::getenv("HOME")) {
        env.push_back(std::string("HOME=") + home);
    }
    for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"}) {
        if (const char* value = std::getenv(name)) {
            env.push_back(std::string(name) + "=" + value);
        }
    }
#ifdef SIMPLE_GRAPHICS_SANITIZE
    // Under the sanitizers the runs use SDL's software renderer. With the
    // default one, Mesa leaks a few blocks in its driver and SDL unloads that
    // driver before the leak report, which can then say only "unknown module".
    env.insert(env.end(), {"SDL_RENDER_DRIVER=software", "SDL_FRAMEBUFFER_ACCELERATION=0"});
#endif
    for (const auto& e : extra) {
        const bool unset = e.find('=') == std::string::npos;
        const auto name = unset ? e + "=" : e.substr(0, e.find('=') + 1);
        env.erase(std::remove_if(env.begin(), env.end(),
                                 [&](const std::string& have) { return have.rfind(name, 0) == 0; }),
                  env.end());
        if (!unset) {
            env.push_back(e);
        }
    }
    return env;
}

std::string programPath()
{
    return SIMPLE_GRAPHICS_BIN;
}

namespace
{
void writeBytes(const std::filesystem::path& p, const std::string& bytes)
{
    std::ofstream(p, std::ios::binary) << bytes;
}

std::string fontPrefix(size_t n)
{
    std::ifstream in(FONT_SANS, std::ios::binary);
    std::string bytes(n, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(n));
    return bytes;
}
} // namespace

const std::vector<UnusableFont>& unusableFonts()
{
    static const std::vector<UnusableFont> cases{
        {"Empty", [](const auto& p) { writeBytes(p, ""); }},
        {"RandomBytes",
         [](const auto& p) {
             // The same bytes on every run.
             std::mt19937 gen(7); // NOLINT(cert-msc32-c,cert-msc51-cpp)
             std::string bytes(4096, '\0');
             std::generate(bytes.begin(), bytes.end(), [&gen] { return static_cast<char>(gen()); });
             writeBytes(p, bytes);
         }},
        // The header and table directory survive, the tables do not.
        {"Truncated", [](const auto& p) { writeBytes(p, fontPrefix(50000)); }},
        {"Directory", [](const auto& p) { std::filesystem::create_directory(p); }},
        {"DanglingLink",
         [](const auto& p) { std::filesystem::create_symlink(p.parent_path() / "gone.ttf", p); }},
    };
    return cases;
}

std::string sdlErrorForMissingDriver(const std::string& driver)
{
    SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, driver.c_str(), SDL_HINT_OVERRIDE);
    const int rc = SDL_Init(SDL_INIT_TIMER | SDL_INIT_AUDIO | SDL_INIT_VIDEO | SDL_INIT_JOYSTICK |
                            SDL_INIT_HAPTIC | SDL_INIT_GAMECONTROLLER | SDL_INIT_EVENTS);
    std::string text = rc == -1 ? SDL_GetError() : "(SDL started)";
    SDL_Quit();
    return text;
}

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
    if (XGetWindowProperty(dpy_, w, prop, 0, 1024, False, utf8, &type, &format, &items, &rest,
                           &data) == Success &&
        data != nullptr) {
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
            img.pixels.push_back(Rgb{static_cast<int>((p & xi->red_mask) >> 16),
                                     static_cast<int>((p & xi->green_mask) >> 8),
                                     static_cast<int>(p & xi->blue_mask)});
        }
    }
    XDestroyImage(xi);
    return img;
}

void XConn::disturb(XWindow w)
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
    XSendEvent(dpy_, w, False, NoEventMask, &close);

    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    geometry(w, x, y, width, height);
    XTestFakeMotionEvent(dpy_, DefaultScreen(dpy_), x + (width / 2), y + (height / 2), CurrentTime);
    XTestFakeButtonEvent(dpy_, 1, True, CurrentTime);
    XTestFakeButtonEvent(dpy_, 1, False, CurrentTime);
    for (const KeySym key :
         {KeySym{XK_Escape}, KeySym{XK_q}, KeySym{XK_Return}, KeySym{XK_space}}) {
        const KeyCode code = XKeysymToKeycode(dpy_, key);
        XTestFakeKeyEvent(dpy_, code, True, CurrentTime);
        XTestFakeKeyEvent(dpy_, code, False, CurrentTime);
    }
    XSync(dpy_, False);
}

ExpectedFrame::ExpectedFrame(const std::string& font)
{
    if (TTF_WasInit() == 0 && TTF_Init() != 0) {
        throw std::runtime_error(std::string("TTF_Init: ") + TTF_GetError());
    }
    TTF_Font* f = TTF_OpenFont(font.c_str(), 50);
    if (f == nullptr) {
        throw std::runtime_error("cannot open " + font + ": " + TTF_GetError());
    }
    TTF_SizeText(f, "Hello Orvek", &textW, &textH);
    // The greeting's coverage, rendered here from the same file.
    SDL_Surface* s = TTF_RenderText_Blended(f, "Hello Orvek", SDL_Color{255, 255, 255, 255});
    if (s == nullptr || s->w != textW || s->h != textH) {
        throw std::runtime_error("reference rendering does not match the measured size");
    }
    SDL_Surface* argb = SDL_ConvertSurfaceFormat(s, SDL_PIXELFORMAT_ARGB8888, 0);
    const auto* pixels = static_cast<const uint8_t*>(argb->pixels);
    for (int row = 0; row < textH; ++row) {
        for (int col = 0; col < textW; ++col) {
            const size_t at = (static_cast<size_t>(row) * static_cast<size_t>(argb->pitch)) +
                              (static_cast<size_t>(col) * 4);
            uint32_t p = 0;
            // The surface's pixels are a C buffer of SDL's.
            // NOLINTNEXTLINE(cppcoreguidelines-pro-bounds-pointer-arithmetic)
            std::memcpy(&p, pixels + at, 4);
            const auto a = static_cast<uint8_t>(p >> 24);
            alpha.push_back(a);
            if (a == 255) {
                ++opaqueCount;
            } else if (a > 0) {
                ++partialCount;
            }
        }
    }
    SDL_FreeSurface(argb);
    SDL_FreeSurface(s);
    TTF_CloseFont(f);
    // Halves first, each truncated toward zero.
    textX = (640 / 2) - (textW / 2);
    textY = (640 / 2) - (textH / 2);
}

namespace
{
// Whether a pixel is white at coverage `a` over one of the two backgrounds.
bool whiteOver(const Rgb& got, uint8_t a, const std::array<Rgb, 2>& under)
{
    auto near = [](int v, int want) { return std::abs(v - want) <= 3; };
    auto mix = [a](int c) { return ((255 * a) + (c * (255 - a))) / 255; };
    return std::any_of(under.begin(), under.end(), [&](const Rgb& bg) {
        return near(got.r, mix(bg.r)) && near(got.g, mix(bg.g)) && near(got.b, mix(bg.b));
    });
}
} // namespace

std::string ExpectedFrame::compare(const Image& image) const
{
    if (image.width != 640 || image.height != 640) {
        return "the image is not 640 x 640";
    }
    std::ostringstream bad;
    int mismatches = 0;
    int bluePixels = 0;
    for (int y = 0; y < 640; ++y) {
        for (int x = 0; x < 640; ++x) {
            const Rgb got = image.at(x, y);
            if (got == blue) {
                ++bluePixels;
            }
            // The disc's rim may be drawn either way; inside it blue, outside teal.
            const double d = std::hypot(x - 305, y - 375);
            const std::array<Rgb, 2> under{d <= 19.0 ? blue : teal, d < 21.5 ? blue : teal};
            uint8_t a = 0;
            if (x >= textX && x < textX + textW && y >= textY && y < textY + textH) {
                a = alpha[(static_cast<size_t>(y - textY) * static_cast<size_t>(textW)) +
                          static_cast<size_t>(x - textX)];
            }
            if (!whiteOver(got, a, under) && mismatches++ < 10) {
                bad << "(" << x << "," << y << ") is " << got.r << "," << got.g << "," << got.b
                    << " with coverage " << int(a) << "; ";
            }
        }
    }
    // A disc of radius 20 covers about 1257 pixels.
    if (bluePixels < 1100 || bluePixels > 1460) {
        bad << bluePixels << " pure blue pixels; ";
    }
    if (mismatches > 0) {
        bad << mismatches << " pixels differ from the expected frame";
    }
    return bad.str();
}

namespace
{
bool looksPresented(const Image& img)
{
    return img.at(0, 0) == teal && img.at(img.width - 1, 0) == teal &&
           img.at(0, img.height - 1) == teal && img.at(img.width - 1, img.height - 1) == teal;
}
} // namespace

namespace
{
std::string describeChange(const Image& frame, const Image& grab, std::chrono::milliseconds since)
{
    std::ostringstream out;
    out << grab.width << " x " << grab.height << " grab " << since.count() << " ms into the hold";
    for (int y = 0; y < grab.height; ++y) {
        for (int x = 0; x < grab.width; ++x) {
            if (!(grab.at(x, y) == frame.at(x, y))) {
                const Rgb& now = grab.at(x, y);
                out << ": (" << x << "," << y << ") became " << now.r << "," << now.g << ","
                    << now.b;
                return out.str();
            }
        }
    }
    return out.str();
}
} // namespace

bool XScreen::find(Watch& w)
{
    const auto tops = x_.viewableTopLevels();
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

std::optional<Image> XScreen::grab(int x, int y, int width, int height)
{
    return x_.grab(win_, x, y, width, height);
}

void XScreen::disturb()
{
    x_.disturb(win_);
}

namespace
{
// What the watcher keeps from one look to the next.
struct Looks {
    Clock::time_point firstBack;
    Clock::time_point lastFullGrab;
    Clock::time_point notYet = Clock::now();   // the last look before the frame showed
    std::optional<Clock::time_point> goneBack; // the first look since its last sight without it
    int changesSinceSeen = 0;
    std::string pendingChange; // the first change since the frame was last seen
};

// A look while the frame has not shown yet.
void lookForFrame(Screen& screen, Watch& w, Looks& looks, bool disturb)
{
    const auto asked = Clock::now();
    // Until the frame shows, look the window up afresh each time: SDL may
    // replace its first window with another when it sets up the renderer.
    const bool found = screen.find(w);
    w.windowSeen = w.windowSeen || found;
    // Two corners tell that the frame is up, and come back at once; the
    // whole frame, slow to read on a busy machine, is read after that.
    // The hold is counted from the moment the first of them came back.
    if (found && w.width > 0 && w.height > 0) {
        const auto first = screen.grab(0, 0, 1, 1);
        const auto back = Clock::now();
        const auto last = screen.grab(w.width - 1, w.height - 1, 1, 1);
        if (first && last && first->at(0, 0) == teal && last->at(0, 0) == teal) {
            looks.firstBack = back;
            const auto img = screen.grab(0, 0, w.width, w.height);
            if (img && looksPresented(*img)) {
                w.frame = img;
                looks.lastFullGrab = Clock::now();
                if (disturb) {
                    screen.disturb();
                }
            }
        }
    }
    if (!w.frame) {
        looks.notYet = asked;
    }
}

// A look during the hold of `frame`, the frame as it first showed.
void lookAtHold(Screen& screen, Watch& w, const Image& frame, Looks& looks)
{
    // The hold is timed with one-pixel grabs. The whole frame is compared
    // besides, twice a second in the first 2.5 s of the hold, so that a
    // slow grab seldom stands where the hold ends.
    const auto asked = Clock::now();
    const bool full = asked - looks.lastFullGrab > std::chrono::milliseconds(500) &&
                      asked - looks.firstBack < std::chrono::milliseconds(2500);
    const auto img = full ? screen.grab(0, 0, w.width, w.height) : screen.grab(0, 0, 1, 1);
    if (full) {
        looks.lastFullGrab = Clock::now();
    }
    if (!img) {
        return;
    }
    const bool same = full ? img->pixels == frame.pixels : img->at(0, 0) == frame.at(0, 0);
    const auto since =
        std::chrono::duration_cast<std::chrono::milliseconds>(asked - looks.firstBack);
    // A change counts only once the frame is seen again after it: what
    // follows the last sight of the frame is the program letting go.
    if (same) {
        w.heldAtLeast = since;
        if (w.changedGrabs == 0) {
            w.firstChange = looks.pendingChange;
        }
        w.changedGrabs += looks.changesSinceSeen;
        looks.changesSinceSeen = 0;
        looks.goneBack.reset();
    } else {
        if (!looks.goneBack) {
            looks.goneBack = Clock::now();
        }
        if (looks.changesSinceSeen++ == 0) {
            looks.pendingChange = describeChange(frame, *img, since);
        }
    }
}
} // namespace

Watch watchRun(Screen& screen, Child& child, std::chrono::milliseconds timeout, bool disturb)
{
    Watch w;
    Looks looks;
    const auto deadline = Clock::now() + timeout;
    while (!child.exited() && Clock::now() < deadline) {
        if (!w.frame) {
            lookForFrame(screen, w, looks, disturb);
        } else {
            lookAtHold(screen, w, *w.frame, looks);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (w.frame) {
        w.heldAtMost = std::chrono::duration_cast<std::chrono::milliseconds>(
            looks.goneBack.value_or(Clock::now()) - looks.notYet);
    }
    w.result = child.wait(std::chrono::milliseconds(1000));
    return w;
}

} // namespace harness
