// What a test starts the program with: the binary under test and the
// environment of its run.
#ifndef SIMPLE_GRAPHICS_TESTS_ENVIRONMENT_H
#define SIMPLE_GRAPHICS_TESTS_ENVIRONMENT_H

#include <string>
#include <vector>

namespace harness
{

// The environment a test run gets: nothing of the caller's display or font
// set-up, only what is given here (and sanitizer options passed through). No
// video driver is named: the program and its SDL choose one as they do for a
// user.
std::vector<std::string> baseEnv(const std::string& display,
                                 const std::vector<std::string>& extra = {});

// The binary under test.
std::string programPath();

} // namespace harness

#endif
