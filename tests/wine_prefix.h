// What the Wine target (target_windows.cpp) reads from a Wine prefix: the
// prefix's own path for a Windows path on its C: drive, and the program a
// Start menu entry starts, with its folder, as installed by the Windows
// installer.
#ifndef SIMPLE_GRAPHICS_TESTS_WINE_PREFIX_H
#define SIMPLE_GRAPHICS_TESTS_WINE_PREFIX_H

#include <filesystem>
#include <string>

namespace harness
{

// The prefix's file for `windowsPath` ("C:\..." or "C:/..."), each part in
// the case in which the prefix has it, as Wine, which ignores case, finds it.
std::filesystem::path onDriveC(const std::filesystem::path& prefix, const std::string& windowsPath);

struct WineProgram {
    std::string command;          // the program, as Wine is given it
    std::filesystem::path folder; // the folder it starts in
};

// The program that the one Start menu entry in `prefix` starts, and its
// working folder, read from the entry with lnkinfo; `dir` is the test's
// scratch folder.
WineProgram startMenuProgram(const std::filesystem::path& prefix, const std::filesystem::path& dir);

} // namespace harness

#endif
