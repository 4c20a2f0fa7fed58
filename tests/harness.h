// The test harness, which every test program of the program's runs links
// (tests/CMakeLists.txt's harness library): in this order, starting the
// program (process.cpp), watching and judging a run of it on a target
// (watch.cpp), taking a spoiled run again, and keeping what a case saw
// (evidence.cpp). The platforms' own parts are x11.h, wine_prefix.h and the
// target_*.cpp files.
#ifndef SIMPLE_GRAPHICS_TESTS_HARNESS_H
#define SIMPLE_GRAPHICS_TESTS_HARNESS_H

#include "scene.h"

#include <sys/resource.h>
#include <sys/types.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace harness
{

// What the tests and the benchmark start the program with, and how: the binary
// under test, the environment of its run and its font (a good one staged
// where it opens it, or files there that are no usable font), a scratch
// folder to run it in, and child processes started with their standard
// output and error captured (or dropped), with what they gave back once they
// ended.

using Clock = std::chrono::steady_clock;

// Throws `what` with errno's description.
[[noreturn]] void fail(const std::string& what);

// The binary under test.
std::string programPath();

// The environment a test run gets: nothing of the caller's display or font
// set-up, only what is given here (and sanitizer options passed through). No
// video driver is named: the program and its SDL choose one as they do for a
// user.
std::vector<std::string> baseEnv(const std::string& display,
                                 const std::vector<std::string>& extra = {});

// Copies the font file `font` to `path`, making its folders.
void stageFont(const std::string& font, const std::filesystem::path& path);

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

struct Result {
    // The exit status, or 128 + the signal number when a signal ended it, or
    // 999 when Child::wait's time-out ran out and the process was killed there.
    int status = -1;
    std::string out; // everything written on standard output
    std::string err; // and on standard error (passed on to the test's own, too)
};

// What becomes of a child's standard output and error.
enum class Output : std::uint8_t {
    capture, // read while it runs and when it is waited for
    discard, // to /dev/null, for a server that nothing reads from while it runs
};

// A started child process: argv[0] (a path) run in `cwd` with the
// environment `env` alone, its standard input /dev/null, and of the caller's
// open files only those in keepFds, each under its own number. With `log`,
// a file, its standard output and error go there instead, as they come: a
// server's log.
class Child
{
  public:
    Child(const std::vector<std::string>& argv, const std::filesystem::path& cwd,
          const std::vector<std::string>& env, const std::vector<int>& keepFds = {},
          Output output = Output::capture, const std::filesystem::path& log = {});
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
    // Writes what it has written on standard output and error so far to
    // these files, and what it writes from now on as it is read.
    void copyOutputTo(const std::filesystem::path& out, const std::filesystem::path& err);
    // The resources it used, once it has ended.
    const rusage& usage() const
    {
        return usage_;
    }

  private:
    void drain();
    pid_t pid_ = -1;
    int outFd_ = -1;
    int errFd_ = -1;
    int outCopy_ = -1;
    int errCopy_ = -1;
    int status_ = -1;
    rusage usage_{};
    std::string out_;
    std::string err_;
};

// A run of the program on a target, watched and judged: what the cases hold
// of every target. The cases (e2e_test.cpp), written once, are built into a
// test program for each target (e2e_x11, e2e_windows, ...:
// tests/CMakeLists.txt's add_target_cases), whose platform file
// (target_linux.cpp, target_windows.cpp, ...) implements the Target at the
// end: what the platform lets a test do (Abilities) and how a run is made
// there, a row of its table each. The platform's Observer sees the run (a
// window system's Screen read while the program runs on X11, Wayland and
// Wine; a recording the web's browser driver made, read once it has ended),
// and one Judge reads every platform's run, look by look, into a Watch: what
// it showed, how long its frame stayed up and whether the clicks and keys
// sent to it came while it did. The frame is compared with the one a correct
// run shows, worked out in watch.cpp from the font file the run was given, and
// the program's reports with SDL's own words.

using scene::Rgb;

// An image of the window, as read back from a display server.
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

// What a correct frame holds at one pixel: the greeting at `coverage` over
// one of two colours, which are the same but at the disc's rim, where the disc
// may be drawn or not; each channel within three levels.
struct ExpectedPixel {
    uint8_t coverage = 0;
    std::array<Rgb, 2> under{};
    // The two colours it takes (the same one twice but at the rim).
    std::array<Rgb, 2> colours() const;
    bool accepts(const Rgb& got) const;
};

// The frame a correct run shows, worked out independently of the program from
// the font file the run was given.
struct ExpectedFrame {
    explicit ExpectedFrame(const std::string& font);
    int textX = 0, textY = 0, textW = 0, textH = 0;
    std::vector<uint8_t> alpha; // the greeting's coverage, textW x textH
    int opaqueCount = 0;        // strokes at full coverage
    int partialCount = 0;       // anti-aliased edge pixels
    // What it expects at (x, y) of the window, which compare() holds each
    // pixel to.
    ExpectedPixel at(int x, int y) const;
    // Returns a description of what differs, empty when the image matches.
    std::string compare(const Image& image) const;
};

// What SDL itself says when SDL_Init is asked for a video driver that does not
// exist (worked out in this process, with SDL's own wording).
std::string sdlErrorForMissingDriver(const std::string& driver);

// What a watched run of the program showed.
struct Watch {
    bool windowSeen = false;
    int shownWindows = 0;                        // windows shown when it was seen
    std::vector<std::string> names;              // each name the display server holds for it
    std::optional<std::pair<int, int>> position; // where the window system has it, if known
    int width = 0, height = 0;
    std::optional<Image> frame; // the first full image of the presented frame
    int changedGrabs = 0;       // later looks that differed from it, before its last sight
    std::string firstChange;    // what the first of them showed
    // A lower bound of how long the frame stayed up: from the moment the first
    // look that showed it had come back to the moment the last look that still
    // showed it was asked for.
    std::chrono::milliseconds heldAtLeast{0};
    // And an upper bound: from the moment the last look that did not show it
    // yet was asked for to the moment the first that no longer did came back
    // (or the program's end was seen).
    std::chrono::milliseconds heldAtMost{0};
    // Clicks and keys sent to the window, and how many of them it had been
    // given while its frame was up: after the frame showed, and before a look
    // that still showed it. Those alone show what the program does with them.
    int inputsSent = 0;
    int inputsDuringHold = 0;
    Result result;
    // Where the platform under the program spoiled the run (Wine failing to
    // start it or killing it as it ended, a browser losing the page's
    // context, no click or key reaching the page during the hold): what
    // happened, and the run shows nothing of the program's. The case takes
    // such a run again (e2e_test.cpp's Takes).
    std::string platformFailure;
};

// Whether an image of the whole window shows the program's frame rather
// than what stood there before: the background at its four corners.
bool looksPresented(const Image& img);

// Reads a run from what was seen of it, in the order it was seen, into a Watch.
class Judge
{
  public:
    Watch& watch()
    {
        return w_;
    }
    bool frameSeen() const
    {
        return w_.frame.has_value();
    }
    // A look, asked for at `asked`, that did not show the frame yet.
    void notYet(Clock::time_point asked);
    // The frame, whole, seen for the first time; a look that came back at
    // `since` showed it already.
    void shown(Clock::time_point since, const Image& frame);
    // A later look, asked for at `asked` and back at `back`, that showed `img`
    // at (x, y) of the window.
    void look(Clock::time_point asked, Clock::time_point back, const Image& img, int x = 0,
              int y = 0);
    // A click or key sent to the window, which it had been given by `at`.
    void inputSent(Clock::time_point at);
    // The program was seen to have ended at `end`: the figures of the hold.
    void ended(Clock::time_point end);

  private:
    Watch w_;
    Clock::time_point firstBack_;
    Clock::time_point notYet_ = Clock::now();   // the last look before the frame showed
    Clock::time_point lastSight_;               // the last look that still showed it
    std::optional<Clock::time_point> goneBack_; // the first look since its last sight without it
    int changesSinceSeen_ = 0;
    std::string pendingChange_; // the first change since the frame was last seen
    std::vector<Clock::time_point> inputs_;
};

// Whoever sees a run of the program: it tells the judge what it saw until the
// program has ended, and gives what the program returned.
class Observer
{
  public:
    Observer() = default;
    virtual ~Observer() = default;
    Observer(const Observer&) = delete;
    Observer& operator=(const Observer&) = delete;
    Observer(Observer&&) = delete;
    Observer& operator=(Observer&&) = delete;
    // Follows the run of `child` until it has ended or `deadline` has passed;
    // with `userDuringHold`, clicks and presses keys on the window once its frame is up.
    virtual void observe(Judge& judge, Child& child, Clock::time_point deadline,
                         bool userDuringHold) = 0;
    // What the program wrote and returned, once it has ended.
    virtual Result result(Child& child)
    {
        return child.wait(std::chrono::milliseconds(1000));
    }
};

// What a window system shows of the program, read while it runs.
class Screen : public Observer
{
  public:
    // Fills in the window fields of `w` for the program's window and returns
    // true, or returns false while it shows none.
    virtual bool find(Watch& w) = 0;
    // Pixels of the window found last, relative to its top-left corner.
    virtual std::optional<Image> grab(int x, int y, int width, int height) = 0;
    // What a user might do to that window: ask it to close, click it, press keys.
    virtual void actAsUser() = 0;

    // Looks at the window again and again until the program has ended.
    void observe(Judge& judge, Child& child, Clock::time_point deadline,
                 bool userDuringHold) override;
};

// Watches one run of `child`, the program or what runs it, through
// `observer`, for `timeout` at most, and judges it. The run is one of the
// running case's (harness.h): its output goes there as it comes, and what
// it showed once it has ended.
Watch watchRun(Observer& observer, Child& child, std::chrono::milliseconds timeout,
               bool userDuringHold);

// What a platform lets a test do to the program beyond starting it, and how
// it answers.
struct Abilities {
    bool arguments = true;           // pass it command-line arguments
    bool environment = true;         // set its environment (SDL_VIDEODRIVER, say)
    bool userDuringHold = true;      // act as its user: a close request, clicks and keys
    bool countsWindows = true;       // tell how many windows the program shows
    bool placesWindowAsAsked = true; // the window system puts the window where it asks
    bool packagedFont = false;       // run it with a font its package ships
    const char* lineEnd = "\n";      // how a report that ends its line ends it
    size_t longestArgument = 100000; // the longest argument the platform passes on
    // What the program's SDL says when SDL_VIDEODRIVER names a driver it lacks.
    std::string (*missingDriverError)(const std::string& driver) = sdlErrorForMissingDriver;
};

struct Launch {
    std::vector<std::string> args;
    std::vector<std::string> env; // NAME=VALUE sets, a bare NAME unsets
    bool userDuringHold = false;  // a user acts on the window once the frame is up
    bool packagedFont = false;    // the program gets the font its package ships
};

class Target
{
  public:
    Target() = default;
    virtual ~Target() = default;
    Target(const Target&) = delete;
    Target& operator=(const Target&) = delete;
    Target(Target&&) = delete;
    Target& operator=(Target&&) = delete;
    // Runs the program once and watches what it shows, with its own display
    // server, which stays up for the Target's lifetime.
    virtual Watch watch(const Launch& run) = 0;
    // Where the program opens its font: scene::fontPath as this target's
    // program finds it.
    virtual std::filesystem::path fontPath() const = 0;
};

// This test program's target: what its platform lets a test do, and the
// target itself, working in the scratch folder `dir`.
const Abilities& abilities();
std::unique_ptr<Target> makeTarget(const std::filesystem::path& dir);

// The row of a platform's table (each with a `name`) that a test program
// drives: the one tests/CMakeLists.txt names for it (TARGET_ROW).
template <typename Table> const auto& rowNamed(const Table& rows, std::string_view name)
{
    const auto found =
        std::find_if(rows.begin(), rows.end(), [name](const auto& r) { return r.name == name; });
    if (found == rows.end()) {
        throw std::logic_error("no target row " + std::string(name));
    }
    return *found;
}

// The one place a case takes a run again: where the platform under the
// program, not the program, spoiled it (Wine failing to start the program
// or one of its own programs, a browser losing the page's context: the
// take's platformFailure says what happened), as a take it did not spoil
// shows what the program, or its installer, itself does. A case's takes
// share one count: three spoiled takes in a case at most, and the last of
// them, still spoiled, fails the case.

class Retakes
{
  public:
    // The first take of `take` (a call that gives something with a
    // platformFailure, empty where the platform did its part) that the
    // platform did not spoil, or the last one it spoiled, a failure of the
    // case's.
    template <typename Take> auto next(Take take) -> decltype(take())
    {
        for (;;) {
            auto t = take();
            if (t.platformFailure.empty() || lastSpoiled(t.platformFailure)) {
                return t;
            }
        }
    }

  private:
    // Counts a spoiled take, saying what spoiled it; true, and a failure of
    // the case's, when it was the last one the case may take.
    bool lastSpoiled(const std::string& platformFailure);
    static constexpr int spoiledAtMost = 3;
    int spoiled_ = 0;
};

// What a case saw, kept where a reader can open it when the case fails: each
// case gets a folder of its own under the build tree (EVIDENCE_DIR), filled as
// the case runs the program (its output and the platform's logs are written
// there as they come, so that a case CTest kills for taking too long leaves
// them too) and removed when the case passes. A case prints the folder and a
// command that runs it again alone, as it ran, when it first keeps something
// and again when it fails.

class Evidence
{
  public:
    // The running case's; it keeps nothing outside a case, or in a test
    // program that never called keepEvidenceOfFailures().
    static Evidence& current();

    // What is kept next belongs to a new run of the program, and goes into a
    // folder of its own in the case's: run-1, run-2, ...
    void beginRun();
    void keepText(const std::string& name, const std::string& text);
    // A copy of `file`, if there is one.
    void keepFile(const std::filesystem::path& file, const std::string& name);
    // The image as a PNG (SDL2_image's).
    void keepImage(const std::string& name, const Image& image);
    // Beside a frame that differs from the expected one, both drawn from what
    // `expected` holds each pixel to (ExpectedFrame::at): expected.png, the
    // frame a correct run shows (where either of two colours is right, at the
    // disc's rim, their mean), and difference.png, the seen frame dimmed with
    // each pixel that the comparison rejects in red.
    void keepComparison(const ExpectedFrame& expected, const Image& seen);

    // The folder the next run's will be (empty outside a case), for a
    // program that is told where to write before the run begins.
    std::filesystem::path nextRunFolder() const;
    // The run's folder, made; empty outside a case.
    std::filesystem::path runFolderMade();
    // Where a process of the platform's that outlives one run (a display
    // server, a window manager) writes its log as it goes, in the case's
    // folder; empty outside a case.
    std::filesystem::path logFile(const std::string& name);

    // The case's folder, and where what is kept now goes.
    const std::filesystem::path& caseFolder() const
    {
        return case_;
    }
    std::filesystem::path runFolder() const;

    // Called as each case starts (its folder, and the command that runs it
    // again) and ends.
    void start(const std::filesystem::path& folder, const std::string& rerun = {});
    void stop();

  private:
    std::filesystem::path place(const std::string& name);
    void made(const std::filesystem::path& folder);
    std::filesystem::path case_; // empty: nothing is kept
    std::string rerun_;          // the command that runs the case again alone
    bool announced_ = false;
    int run_ = 0;
};

// Writes `image` to `file` as a PNG (SDL2_image's); returns what went wrong,
// empty when nothing did.
std::string savePng(const Image& image, const std::filesystem::path& file);

// Begins a new run of the running case's for `child`, whose output goes into
// the run's folder (stdout.txt, stderr.txt) as it is read; returns that
// folder, empty outside a case.
std::filesystem::path keepRunOf(Child& child);

// The folder that holds the cases' folders, and the build tree the cases
// belong to.
std::filesystem::path keptUnder();
std::filesystem::path buildTree();

// A command line as a POSIX shell reads it back, each argument quoted where it
// needs to be.
std::string shellCommand(const std::vector<std::string>& argv);

// The regular expression that picks the case CTest names `name` alone out of its tests.
std::string onlyTestPattern(const std::string& name);

// The command that runs the case CTest names `name` alone, as this run of it
// ran: with the test preset CTest ran it from (SIMPLE_GRAPHICS_TEST_PRESET,
// which the presets set, with its sanitizer options), or in the build tree.
std::string rerunCommand(const std::string& name);

// Makes each case of this test program, whose tests CTest names
// "<prefix>.<suite>.<case>" (or "<suite>.<case>" for an empty prefix), keep
// what it saw while it runs, and, when it fails, print where that is and how
// to run it again.
bool keepEvidenceOfFailures(const char* prefix) noexcept;

} // namespace harness

#endif
