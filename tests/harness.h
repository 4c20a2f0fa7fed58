// Test harness shared by the end-to-end cases of every target (X11, Wayland,
// Windows under Wine, the web) and by the probe tests: child processes with
// captured standard output, scratch directories with a font staged where the
// program opens it, the frame a correct run shows, and the watcher that times
// a run's frame through a target's Screen. The X11 parts (a private Xvfb, and
// read-back of the window and its pixels from the X server) serve the X11 and
// Windows targets and the probe tests; the Wayland and web targets look at
// the screen in their own files.
#ifndef SIMPLE_GRAPHICS_TESTS_HARNESS_H
#define SIMPLE_GRAPHICS_TESTS_HARNESS_H

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

// Xlib's Display, named as Xlib names it, without its header and macros.
struct _XDisplay; // NOLINT(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)

namespace harness
{

using Clock = std::chrono::steady_clock;

// Where the program looks for its font, relative to its working directory.
inline const char* const fontPath = "C:/Windows/Fonts/verdana.ttf";

// An Xvfb of our own on a display number it picks itself (-displayfd).
class Xvfb
{
  public:
    Xvfb();
    ~Xvfb();
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;
    Xvfb(Xvfb&&) = delete;
    Xvfb& operator=(Xvfb&&) = delete;
    const std::string& display() const
    {
        return display_;
    }

  private:
    pid_t pid_ = -1;
    std::string display_;
};

// A scratch directory, removed with everything in it.
class TempDir
{
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    TempDir(TempDir&&) = delete;
    TempDir& operator=(TempDir&&) = delete;
    const std::filesystem::path& path() const
    {
        return path_;
    }

  private:
    std::filesystem::path path_;
};

// Copies a font file to the place the program opens inside `dir`.
void stageFont(const std::filesystem::path& dir, const std::string& font);
// Copies a font file to `file`, making its folders.
void copyFont(const std::string& font, const std::filesystem::path& file);

struct Result {
    // The exit status, or 128 + the signal number when a signal ended it, or
    // 999 when Child::wait's time-out ran out and the process was killed there.
    int status = -1;
    std::string out; // everything written on standard output
    std::string err; // and on standard error (passed on to the test's own, too)
};

// A started child process; its standard output and error are read while it
// runs and when it is waited for.
class Child
{
  public:
    Child(const std::vector<std::string>& argv, const std::filesystem::path& cwd,
          const std::vector<std::string>& env, const std::vector<int>& keepFds = {});
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    Child(Child&&) = delete;
    Child& operator=(Child&&) = delete;

    pid_t pid() const
    {
        return pid_;
    }
    bool exited(); // reaps the child if it has ended
    Result wait(std::chrono::milliseconds timeout);
    // What it has written on standard output so far.
    const std::string& outSoFar()
    {
        drain();
        return out_;
    }

  private:
    void drain();
    pid_t pid_ = -1;
    int outFd_ = -1;
    int errFd_ = -1;
    int status_ = -1;
    std::string out_;
    std::string err_;
};

// The environment a test run gets: nothing of the caller's display or font
// set-up, only what is given here (and sanitizer options passed through).
std::vector<std::string> baseEnv(const std::string& display,
                                 const std::vector<std::string>& extra = {});

// The binary under test.
std::string programPath();

// Files at the font's path that are no usable font.
struct UnusableFont {
    const char* name = nullptr;
    std::function<void(const std::filesystem::path&)> make;
};
const std::vector<UnusableFont>& unusableFonts();
inline void PrintTo(const UnusableFont& c, std::ostream* os)
{
    *os << c.name;
}

// What SDL itself says when SDL_Init is asked for a video driver that does not
// exist (worked out in this process, with SDL's own wording).
std::string sdlErrorForMissingDriver(const std::string& driver);

struct Rgb {
    int r, g, b;
    bool operator==(const Rgb& o) const
    {
        return r == o.r && g == o.g && b == o.b;
    }
};

struct Image {
    int width = 0;
    int height = 0;
    std::vector<Rgb> pixels;
    const Rgb& at(int x, int y) const
    {
        return pixels[(static_cast<size_t>(y) * static_cast<size_t>(width)) +
                      static_cast<size_t>(x)];
    }
};

using XWindow = unsigned long; // Xlib's Window, without its macros

// A connection to the X server, with X errors recorded instead of fatal.
class XConn
{
  public:
    explicit XConn(const std::string& display);
    ~XConn();
    XConn(const XConn&) = delete;
    XConn& operator=(const XConn&) = delete;
    XConn(XConn&&) = delete;
    XConn& operator=(XConn&&) = delete;

    // The viewable top-level windows, in stacking order, less those of one
    // pixel's height or width (Wine keeps such helper windows mapped).
    std::vector<XWindow> viewableTopLevels();
    std::string wmName(XWindow w);
    std::string netWmName(XWindow w);
    // Position relative to the root window, and size.
    bool geometry(XWindow w, int& x, int& y, int& width, int& height);
    std::optional<Image> grab(XWindow w, int x, int y, int width, int height);
    // What a user might do to the window: ask it to close (WM_DELETE_WINDOW),
    // move the pointer in, click it and press keys.
    void disturb(XWindow w);

  private:
    _XDisplay* dpy_ = nullptr;
};

// The frame a correct run shows, worked out independently of the program from
// the font file the run was given.
struct ExpectedFrame {
    explicit ExpectedFrame(const std::string& font);
    int textX = 0, textY = 0, textW = 0, textH = 0;
    std::vector<uint8_t> alpha; // the greeting's coverage, textW x textH
    int opaqueCount = 0;        // strokes at full coverage
    int partialCount = 0;       // anti-aliased edge pixels
    // Returns a description of what differs, empty when the image matches.
    std::string compare(const Image& image) const;
};

inline const Rgb teal{0, 128, 128};
inline const Rgb blue{0, 0, 255};
inline const Rgb white{255, 255, 255};

// What a watched run of the program showed.
struct Watch {
    bool windowSeen = false;
    int shownWindows = 0;                        // windows shown when it was seen
    std::vector<std::string> names;              // each name the display server holds for it
    std::optional<std::pair<int, int>> position; // where the window system has it, if known
    int width = 0, height = 0;
    std::optional<Image> frame; // the first full image of the presented frame
    int changedGrabs = 0;       // later grabs that differed from it, before its last sight
    std::string firstChange;    // what the first of them showed
    // A lower bound of how long the frame stayed up: from the moment the first
    // grab of it had come back to the moment the last grab that still showed
    // it was asked for.
    std::chrono::milliseconds heldAtLeast{0};
    // And an upper bound: from the moment the last look that did not show it
    // yet was asked for to the moment the first that no longer did came back
    // (or the program's end was seen).
    std::chrono::milliseconds heldAtMost{0};
    Result result;
};

// What a window system shows of the program, as the watcher reads it.
class Screen
{
  public:
    Screen() = default;
    virtual ~Screen() = default;
    Screen(const Screen&) = delete;
    Screen& operator=(const Screen&) = delete;
    Screen(Screen&&) = delete;
    Screen& operator=(Screen&&) = delete;
    // Fills in the window fields of `w` for the program's window and returns
    // true, or returns false while it shows none.
    virtual bool find(Watch& w) = 0;
    // Pixels of the window found last, relative to its top-left corner.
    virtual std::optional<Image> grab(int x, int y, int width, int height) = 0;
    // What a user might do to that window: ask it to close, click it, press keys.
    virtual void disturb() = 0;
};

// Waits for the program's window, reads its frame and keeps reading it until
// the program has ended; with `disturb`, disturbs the window once its frame is up.
Watch watchRun(Screen& screen, Child& child, std::chrono::milliseconds timeout, bool disturb);

// The X server's view, for watchRun.
class XScreen : public Screen
{
  public:
    explicit XScreen(const std::string& display) : x_(display) {}
    bool find(Watch& w) override;
    std::optional<Image> grab(int x, int y, int width, int height) override;
    void disturb() override;

  private:
    XConn x_;
    XWindow win_ = 0;
};

} // namespace harness

#endif
