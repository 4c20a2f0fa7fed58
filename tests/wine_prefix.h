// What the Windows tests (target_windows.cpp, installer_test.cpp) share of
// Wine: a prefix of a test's own, copied from one that
// platforms/windows/wine-prepare.sh readied, with Wine's server for it run
// as the test's child and the environment of every Wine run; the prefix's
// own path for a Windows path on its C: drive, and the Windows path of a
// file of this system's; and the one Start menu entry the Windows installer
// made, read with lnkinfo.
#ifndef SIMPLE_GRAPHICS_TESTS_WINE_PREFIX_H
#define SIMPLE_GRAPHICS_TESTS_WINE_PREFIX_H

#include "harness.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace harness
{

// A copy of a readied prefix, for one test, removed with it; and Wine in it.
class WinePrefix
{
  public:
    // A copy of `prepared`; `dir` is the test's scratch folder, which Wine's
    // runs start in and hold their HOME in.
    WinePrefix(const std::filesystem::path& prepared, std::filesystem::path dir);
    ~WinePrefix();
    WinePrefix(const WinePrefix&) = delete;
    WinePrefix& operator=(const WinePrefix&) = delete;
    WinePrefix(WinePrefix&&) = delete;
    WinePrefix& operator=(WinePrefix&&) = delete;

    const std::filesystem::path& path() const
    {
        return prefix_;
    }
    // The environment of a Wine run in it on the X display `display` (or
    // none: ""), with `extra` as baseEnv takes it.
    std::vector<std::string> env(const std::string& display,
                                 const std::vector<std::string>& extra = {}) const;

    // Starts the prefix's Wine server and Wine's session; false where that
    // hung (Wine is then stopped again, and the next start is afresh).
    bool startWine();
    bool wineRunning() const
    {
        return server_ != nullptr;
    }
    // Ends every Wine process of the prefix, and its server, which writes
    // the registry to the prefix's files as it goes.
    void stopWine();

  private:
    // Read once, here: the destructor's Wine run must not fail on it.
    std::vector<std::string> settings_;
    std::filesystem::path dir_;
    std::filesystem::path own_;    // the copy's folder beside the readied prefix
    std::filesystem::path prefix_; // and the copy in there
    std::unique_ptr<Child> server_;
};

// The prefix's file for `windowsPath` ("C:\..." or "C:/..."), each part in
// the case in which the prefix has it, as Wine, which ignores case, finds it.
std::filesystem::path onDriveC(const std::filesystem::path& prefix, const std::string& windowsPath);

// The path Wine in `prefix` gives `file`, a file of this system's, on the
// drive the prefix maps onto the innermost folder that holds it.
std::string windowsPathOf(const std::filesystem::path& prefix, const std::filesystem::path& file);

// The one entry in the Start menu's programs folders of `prefix`, as
// lnkinfo reads it; `dir` is the test's scratch folder.
struct StartMenuEntry {
    std::filesystem::path file;
    std::string target; // the program it starts ("Local path"), a Windows path
    std::string folder; // and the folder it starts it in ("Working directory")
    std::string report; // all that lnkinfo said of it
};
StartMenuEntry startMenuEntry(const std::filesystem::path& prefix,
                              const std::filesystem::path& dir);

struct WineProgram {
    std::string command;          // the program, as Wine is given it
    std::filesystem::path folder; // the folder it starts in
};

// The program that the one Start menu entry in `prefix` starts, and its
// working folder.
WineProgram startMenuProgram(const std::filesystem::path& prefix, const std::filesystem::path& dir);

} // namespace harness

#endif
