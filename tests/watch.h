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
#ifndef SIMPLE_GRAPHICS_TESTS_WATCH_H
#define SIMPLE_GRAPHICS_TESTS_WATCH_H

#include "process.h"
#include "scene.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace harness
{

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
// running case's (evidence.h): its output goes there as it comes, and what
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

} // namespace harness

#endif
