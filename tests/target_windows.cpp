// The Windows program under Wine, in a Wine prefix of the test's own, with
// the font in that prefix's C: drive, on a private Xvfb with a window
// manager, in either form a user gets it, a row each below: the package
// (the zip) unpacked, its simple-graphics.exe started in the test's scratch
// folder; and the program as the installer installed it, started as its
// Start menu entry starts it. A first test readies WINE_DIR
// (platforms/windows/wine-prepare.sh, run as windows.prepare and
// msi.prepare): the unpacked package or the installer installed, and a
// prepared prefix.

#include "harness.h"
#include "scene.h"
#include "wine_prefix.h"
#include "x11.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <cstdint>

#include <signal.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <thread>

namespace harness
{
namespace
{

enum class Start : std::uint8_t {
    PackageProgram,
    MenuEntry
}; // what starts the program, from where

struct Row {
    const char* name = nullptr;
    Start start = Start::PackageProgram;
};

constexpr std::array<Row, 2> rows{{
    {"windows", Start::PackageProgram},
    {"msi", Start::MenuEntry},
}};

const Row& targetRow()
{
    return rowNamed(rows, TARGET_ROW);
}

// The Windows package's SDL is Debian 12's 2.26.5, whatever this machine's
// is, and says so of a missing video driver.
std::string wineMissingDriverError(const std::string& driver)
{
    return driver + " not available";
}

Abilities wineAbilities()
{
    Abilities can;
    can.lineEnd = "\r\n";
    // A Windows command line holds at most 32767 characters.
    can.longestArgument = 30000;
    can.missingDriverError = wineMissingDriverError;
    return can;
}

std::filesystem::path wineDir()
{
    if (!std::filesystem::exists(std::filesystem::path(WINE_DIR) / "prefix/system.reg")) {
        throw std::runtime_error("no Wine prefix readied in " WINE_DIR);
    }
    return WINE_DIR;
}

// True once a window manager has announced itself on the display's root.
bool managerUp(const std::string& display)
{
    Display* dpy = XOpenDisplay(display.c_str());
    if (dpy == nullptr) {
        return false;
    }
    const Atom check = XInternAtom(dpy, "_NET_SUPPORTING_WM_CHECK", False);
    Atom type = 0;
    int format = 0;
    unsigned long items = 0;
    unsigned long rest = 0;
    unsigned char* data = nullptr;
    const bool up = XGetWindowProperty(dpy, DefaultRootWindow(dpy), check, 0, 1, False, XA_WINDOW,
                                       &type, &format, &items, &rest, &data) == Success &&
                    items == 1;
    if (data != nullptr) {
        XFree(data);
    }
    XCloseDisplay(dpy);
    return up;
}

bool wineSaysItFailed(const Result& r)
{
    if (r.status == 0) {
        return false;
    }
    std::istringstream lines(r.err);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("wine: ", 0) == 0 || line.rfind("wineserver: ", 0) == 0) {
            return true;
        }
    }
    return false;
}

class WineTarget : public Target
{
  public:
    WineTarget(const Row& row, std::filesystem::path dir)
        : dir_(std::move(dir)), prefix_(wineDir() / "prefix", dir_)
    {
        Evidence::current().keepFile(wineDir() / "prepare.log", "wine-prepare.log");
        startManager();
        program_ = row.start == Start::MenuEntry
                       ? startMenuProgram(prefix_.path(), dir_)
                       : WineProgram{(wineDir() / "package/simple-graphics.exe").string(), dir_};
    }

    // Wine goes first, while the display it shows on is still up.
    ~WineTarget() override
    {
        prefix_.stopWine();
    }
    WineTarget(const WineTarget&) = delete;
    WineTarget& operator=(const WineTarget&) = delete;
    WineTarget(WineTarget&&) = delete;
    WineTarget& operator=(WineTarget&&) = delete;

    Watch watch(const Launch& run) override
    {
        if (!prefix_.wineRunning() && !prefix_.startWine()) {
            Watch spoiled;
            spoiled.platformFailure = "Wine's start-up hung";
            return spoiled;
        }
        std::vector<std::string> argv{WINE_BIN, program_.command};
        argv.insert(argv.end(), run.args.begin(), run.args.end());
        Child child(argv, program_.folder, prefix_.env(xvfb_.display(), run.env));
        Watch w = watchRun(screen_, child, std::chrono::seconds(60), run.userDuringHold);
        // Wine's server SIGKILLs a process that takes over a second to end
        // once it has exited, as it may on a busy machine; the program's own
        // exit status is then lost. A program that crashes on Windows ends
        // with an exception code, never with SIGKILL. Likewise a run that
        // Wine itself says it could not start: the program writes nothing on
        // standard error, Wine's loader and server write lines that begin
        // with their names.
        if (w.result.status == 128 + SIGKILL) {
            w.platformFailure = "Wine killed the ending program";
        } else if (wineSaysItFailed(w.result)) {
            w.platformFailure = "Wine failed to start it";
        } else if (!w.windowSeen && w.result.status == 1 &&
                   (w.result.out.empty() || w.result.out.rfind(scene::windowFailure, 0) == 0)) {
            // On a busy machine Wine 8 now and then gives the program no
            // window: making it fails with a stale error text ("Environment
            // variable not found"), or the program ends with status 1 having
            // written nothing, which no path of its own does; with Wine's
            // debug output off, nothing says why. A program whose window Wine
            // always refuses fails every take.
            w.platformFailure = "Wine gave the program no window";
        }
        return w;
    }

    std::filesystem::path fontPath() const override
    {
        return onDriveC(prefix_.path(), scene::fontPath);
    }

  private:
    // Without a window manager Wine keeps a window up for about two seconds
    // after the program lets it go, waiting for a manager to withdraw it;
    // that would hide a short hold. cwm with no border leaves the window
    // where it is, a direct child of the root, and its size and pixels alone.
    void startManager()
    {
        const auto config = dir_ / "cwmrc";
        std::ofstream(config) << "borderwidth 0\n";
        manager_ = std::make_unique<Child>(std::vector<std::string>{CWM_BIN, "-c", config.string()},
                                           dir_, baseEnv(xvfb_.display()), std::vector<int>{},
                                           Output::discard, Evidence::current().logFile("cwm.log"));
        const auto deadline = Clock::now() + std::chrono::seconds(60);
        while (!managerUp(xvfb_.display())) {
            if (manager_->exited() || Clock::now() > deadline) {
                throw std::runtime_error("the window manager did not start");
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    std::filesystem::path dir_;
    WinePrefix prefix_; // a copy of the readied one, and Wine in it
    WineProgram program_;
    Xvfb xvfb_;
    XScreen screen_{xvfb_.display()};
    std::unique_ptr<Child> manager_;
};

// A failing case keeps what it saw and says how to run it again
// (harness.h), under the name CTest gives it (CASES_PREFIX, this target's).
[[maybe_unused]] const bool keepsEvidence = keepEvidenceOfFailures(CASES_PREFIX);

} // namespace

const Abilities& abilities()
{
    static const Abilities can = wineAbilities();
    return can;
}

std::unique_ptr<Target> makeTarget(const std::filesystem::path& dir)
{
    return std::make_unique<WineTarget>(targetRow(), dir);
}

} // namespace harness
