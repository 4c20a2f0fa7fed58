// The platforms the end-to-end cases run the program on. Each one is a Target
// in a file of its own (target_*.cpp) that defines the two functions at the
// end; the cases, written once, are built into a test program for each
// target (e2e_x11, e2e_windows, ...).
#ifndef SIMPLE_GRAPHICS_TESTS_TARGET_H
#define SIMPLE_GRAPHICS_TESTS_TARGET_H

#include "sdl_errors.h"
#include "watch.h"

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace harness
{

struct Launch {
    std::vector<std::string> args;
    std::vector<std::string> env; // NAME=VALUE sets, a bare NAME unsets
    bool disturb = false;         // a user pesters the window once the frame is up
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
    // Where the program opens its font.
    virtual std::filesystem::path fontFile() const = 0;
    // How a report that ends its line ends it.
    virtual std::string lineEnd() const
    {
        return "\n";
    }
    // The longest argument the platform passes on.
    virtual size_t longestArgument() const
    {
        return 100000;
    }
    // Whether the window system puts the window where the program asks.
    virtual bool placesWindowAsAsked() const
    {
        return true;
    }
    // What the program's SDL says when SDL_VIDEODRIVER names a driver it lacks.
    virtual std::string missingDriverError(const std::string& driver) const
    {
        return sdlErrorForMissingDriver(driver);
    }

    void stageFont(const std::string& font) const;
};

// What a platform lets a test do to the program, beyond starting it.
struct Abilities {
    bool arguments = true;     // pass it command-line arguments
    bool environment = true;   // set its environment (SDL_VIDEODRIVER, say)
    bool disturb = true;       // send it a close request, clicks and keys
    bool countsWindows = true; // tell how many windows the program shows
    bool packagedFont = false; // run it with a font its package ships
};
Abilities abilities();

// The target, working in the scratch folder `dir`.
std::unique_ptr<Target> makeTarget(const std::filesystem::path& dir);

} // namespace harness

#endif
