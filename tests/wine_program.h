// What the Wine target (target_windows.cpp) starts, and in which folder: the
// Windows package's program (wine_package.cpp, for the windows.* cases), or
// the program that the installer installed, started as its Start menu entry
// starts it (target_msi.cpp, for the msi.* cases).
#ifndef SIMPLE_GRAPHICS_TESTS_WINE_PROGRAM_H
#define SIMPLE_GRAPHICS_TESTS_WINE_PROGRAM_H

#include <filesystem>
#include <string>

namespace harness
{

struct WineProgram {
    std::string command;          // the program, as Wine is given it
    std::filesystem::path folder; // the folder it starts in
};

// The program in `prefix`, the test's own copy of the prefix readied in
// `prepared`; `dir` is the test's scratch folder.
WineProgram wineProgram(const std::filesystem::path& prepared, const std::filesystem::path& prefix,
                        const std::filesystem::path& dir);

} // namespace harness

#endif
