// Test harness for driving the shipped simple-graphics binary: a private Xvfb,
// a scratch working directory with a font staged where the program opens it,
// child processes with captured standard output, and read-back of the window
// and its pixels from the X server.
#pragma once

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

struct _XDisplay;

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
    const std::filesystem::path& path() const
    {
        return path_;
    }

  private:
    std::filesystem::path path_;
};

// Copies a font file to the place the program opens inside `dir`.
void stageFont(const std::filesystem::path& dir, const std::string& font);

struct Result {
    int status = -1; // exit status, or 128 + signal number
    std::string out; // everything written on standard output
};

// A started child process; its standard output is read when it is waited for.
class Child
{
  public:
    Child(const std::vector<std::string>& argv, const std::filesystem::path& cwd,
          const std::vector<std::string>& env, const std::vector<int>& keepFds = {});
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const
    {
        return pid_;
    }
    bool exited(); // reaps the child if it has ended
    Result wait(std::chrono::milliseconds timeout);

  private:
    void drain();
    pid_t pid_ = -1;
    int outFd_ = -1;
    int status_ = -1;
    std::string out_;
};

// The environment a test run gets: nothing of the caller's display or font
// set-up, only what is given here (and sanitizer options passed through).
std::vector<std::string> baseEnv(const std::string& display,
                                 const std::vector<std::string>& extra = {});

// The binary under test.
std::string programPath();

class XConn;
struct Watch;

// What a test runs and how it gives the program its font. On Linux: the built
// binary, with the font below its working directory. On Windows (when
// SIMPLE_GRAPHICS_WINE_DIR names a folder holding the unpacked package and a
// Wine prefix made ready once): the package's simple-graphics.exe under Wine,
// in a prefix of the test's own, with the font in that prefix's C: drive.
class Target
{
  public:
    explicit Target(const std::filesystem::path& dir); // the test's scratch folder
    ~Target();
    Target(const Target&) = delete;
    Target& operator=(const Target&) = delete;

    bool windows() const
    {
        return !prefix_.empty();
    }
    // Runs the program with these arguments and extra environment, watching
    // its window on the X server of `x` (see watchRun).
    Watch watch(XConn& x, const std::string& display, const std::vector<std::string>& args = {},
                const std::vector<std::string>& extraEnv = {}) const;
    std::vector<std::string> command(const std::vector<std::string>& args = {}) const;
    std::vector<std::string> env(const std::string& display,
                                 const std::vector<std::string>& extra = {}) const;
    // Where the program opens its font.
    std::filesystem::path fontFile() const;
    void stageFont(const std::string& font) const;
    // How a report that ends its line ends it.
    std::string lineEnd() const
    {
        return windows() ? "\r\n" : "\n";
    }
    // The longest argument the platform passes on (a Windows command line
    // holds at most 32767 characters).
    size_t longestArgument() const
    {
        return windows() ? 30000 : 100000;
    }

  private:
    void startWine();
    void stopWine();
    std::filesystem::path dir_;
    std::filesystem::path package_; // the unpacked Windows package
    std::filesystem::path prefix_;  // this test's Wine prefix
    std::unique_ptr<Child> server_; // and its wineserver
};

// Files at the font's path that are no usable font.
struct UnusableFont {
    const char* name;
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
        return pixels[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)];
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
    int viewableWindows = 0; // top-level windows viewable when it was seen
    std::string wmName, netWmName;
    int x = 0, y = 0, width = 0, height = 0;
    std::optional<Image> frame; // the first full image of the presented frame
    int changedGrabs = 0;       // later grabs that differed from it, before its last sight
    std::string firstChange;    // what the first of them showed
    // A lower bound of how long the frame stayed up: from the moment the first
    // grab of it had come back to the moment the last grab that still showed
    // it was asked for.
    std::chrono::milliseconds heldAtLeast{0};
    Result result;
};

// Waits for the program's window, reads its frame and keeps reading it until
// the program has ended.
Watch watchRun(XConn& x, Child& child, std::chrono::milliseconds timeout);

} // namespace harness
