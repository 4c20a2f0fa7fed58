// The platforms the end-to-end cases run the program on. The cases, written
// once (e2e_test.cpp), are built into a test program for each target
// (e2e_x11, e2e_windows, ...: tests/CMakeLists.txt's add_target_cases), whose
// TARGET names it. The target's platform file (target_linux.cpp,
// target_windows.cpp, ...) holds a row for it: what the platform lets a test
// do (Abilities) and how a run is made there; it defines the two functions at
// the end from that row.
#ifndef SIMPLE_GRAPHICS_TESTS_TARGET_H
#define SIMPLE_GRAPHICS_TESTS_TARGET_H

#include "sdl_errors.h"
#include "watch.h"

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace harness
{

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
