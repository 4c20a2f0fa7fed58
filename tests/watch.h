// The watcher: what a run of the program showed on a window system, read
// while it ran through that window system's Screen, with how long its frame
// stayed up.
#ifndef SIMPLE_GRAPHICS_TESTS_WATCH_H
#define SIMPLE_GRAPHICS_TESTS_WATCH_H

#include "frame.h"
#include "process.h"

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace harness
{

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
    // Where the platform under the program spoiled the run (Wine failing to
    // start it or killing it as it ended, a browser losing the page's WebGL
    // context): what happened, and the run shows nothing of the program's.
    // The case takes such a run again (e2e_test.cpp's take).
    std::string platformFailure;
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
    virtual void userDuringHold() = 0;
};

// Waits for the program's window, reads its frame and keeps reading it until
// the program has ended; with `userDuringHold`, acts as the user on the window
// once its frame is up.
// It keeps what it saw as a run of the case's (evidence.h).
Watch watchRun(Screen& screen, Child& child, std::chrono::milliseconds timeout,
               bool userDuringHold);

// Keeps what a run showed, wrote and returned in the running case's evidence:
// watch.txt, stdout.txt, stderr.txt and frame.ppm.
void keepWatched(const Watch& w);

} // namespace harness

#endif
