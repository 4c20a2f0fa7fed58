// The Linux program on a private Xvfb, in each of the forms a user gets it,
// a row each below: the build itself; the package as installed, started as
// the menu starts it; the build installed by hand under another prefix than
// it was configured for; and another architecture's package, its program run
// under qemu-user as the package's wrapper runs it (with that architecture's
// C library, SDL and Mesa from this machine's multiarch packages of it).
// What a row needs from the build comes in as definitions from
// tests/CMakeLists.txt: PACKAGE (a .deb), INSTALL_BUILD (a build tree of the
// package, made for /usr) and EMULATOR (the architecture's qemu-user).

#include "environment.h"
#include "package.h"
#include "process.h"
#include "scene.h"
#include "target.h"
#include "watch.h"
#include "x11.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string_view>

namespace harness
{
namespace
{

// What is run, what starts it, and in which folder: the test's own, a
// user's that holds no font, or the installation's data folder.
enum class Program : std::uint8_t { Build, Package, Install };
enum class Start : std::uint8_t { Itself, MenuEntry, Wrapper };
enum class Folder : std::uint8_t { Scratch, Home, Data };

struct Row {
    const char* name = nullptr;
    Program program = Program::Build;
    Start start = Start::Itself;
    Folder folder = Folder::Scratch;
    bool emulated = false; // run by EMULATOR, which takes seconds before the window shows
    Abilities can;
};

constexpr Abilities withPackagedFont()
{
    Abilities can;
    can.packagedFont = true;
    return can;
}

constexpr std::array<Row, 4> rows{{
    {"x11", Program::Build, Start::Itself, Folder::Scratch, false, Abilities{}},
    {"installed", Program::Package, Start::MenuEntry, Folder::Home, false, withPackagedFont()},
    {"prefix", Program::Install, Start::Wrapper, Folder::Home, false, withPackagedFont()},
    {"emulated", Program::Package, Start::Itself, Folder::Data, true, withPackagedFont()},
}};

const Row& targetRow()
{
    return rowNamed(rows, TARGET_ROW);
}

std::optional<Installation> installation(Program program, const std::filesystem::path& dir)
{
    switch (program) {
    case Program::Package:
        return Installation::unpack(PACKAGE, dir);
    case Program::Install:
        return Installation::install(INSTALL_BUILD, dir);
    case Program::Build:
        break;
    }
    return std::nullopt;
}

class LinuxTarget : public Target
{
  public:
    LinuxTarget(const Row& row, std::filesystem::path dir)
        : row_(row), dir_(std::move(dir)), installation_(installation(row.program, dir_)),
          screen_(xvfb_.display())
    {
        std::filesystem::create_directories(dir_ / "home");
    }

    Watch watch(const Launch& run) override
    {
        if (run.packagedFont) {
            installed().usePackagedFont();
        }
        std::vector<std::string> argv = command();
        argv.insert(argv.end(), run.args.begin(), run.args.end());
        Child child(argv, folder(), baseEnv(xvfb_.display(), run.env));
        return watchRun(screen_, child, std::chrono::seconds(row_.emulated ? 120 : 60),
                        run.userDuringHold);
    }

    std::filesystem::path fontPath() const override
    {
        return (installation_ ? installation_->dataDir() : dir_) / scene::fontPath;
    }

  private:
    const Installation& installed() const
    {
        if (!installation_) {
            throw std::logic_error(std::string("the ") + row_.name + " target runs the build");
        }
        return *installation_;
    }

    std::vector<std::string> command() const
    {
        if (row_.start == Start::MenuEntry) {
            return installed().menuCommand();
        }
        std::string program = programPath();
        if (row_.start == Start::Wrapper) {
            program = installed().wrapper().string();
        } else if (installation_) {
            program = installation_->program().string();
        }
        if (row_.emulated) {
            return {EMULATOR, program};
        }
        return {program};
    }

    std::filesystem::path folder() const
    {
        switch (row_.folder) {
        case Folder::Home:
            return dir_ / "home";
        case Folder::Data:
            return installed().dataDir();
        case Folder::Scratch:
            break;
        }
        return dir_;
    }

    const Row& row_;
    std::filesystem::path dir_;
    std::optional<Installation> installation_;
    Xvfb xvfb_;
    XScreen screen_;
};

} // namespace

const Abilities& abilities()
{
    return targetRow().can;
}

std::unique_ptr<Target> makeTarget(const std::filesystem::path& dir)
{
    return std::make_unique<LinuxTarget>(targetRow(), dir);
}

} // namespace harness
