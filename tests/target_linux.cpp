// The Linux program on a private Xvfb, in each of the forms a user gets it,
// a row each below: the build itself; the package as installed, started as
// the menu starts it; the build installed by hand under another prefix than
// it was configured for; and another architecture's package, its program run
// under qemu-user as the package's wrapper runs it (with that architecture's
// C library, SDL and Mesa from this machine's multiarch packages of it).
// What a row needs from the build comes in as definitions from
// tests/CMakeLists.txt: PACKAGE (a .deb), INSTALL_BUILD (the prefix preset's
// build tree, its program folder under lib/) and EMULATOR (the
// architecture's qemu-user).

#include "harness.h"
#include "scene.h"
#include "x11.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string_view>

namespace harness
{
namespace
{

// The Linux program as installed, in a test's scratch folder: the .deb
// unpacked into a folder laid out as the system it is installed on, or a
// build tree installed by `cmake --install` under a prefix of the test's own.
// Either way the files lie under the prefix in GNU's installation directories
// as that build had them (a build tree may lay them out otherwise than this
// build does), and the font's link is taken out of the font's
// path, so that a test stages there what it wants; usePackagedFont() puts the
// link back.
class Installation
{
  public:
    // `deb` unpacked into `dir`/root, with the font the package's link points
    // at standing there where the package's dependency puts it on this system.
    static Installation unpack(const std::string& deb, const std::filesystem::path& dir);
    // The build tree `build` installed under `dir`/opt/simple-graphics.
    static Installation install(const std::string& build, const std::filesystem::path& dir);

    // The folder the wrapper runs the program in, where its font lies.
    std::filesystem::path dataDir() const;
    // The program itself.
    std::filesystem::path program() const;
    // The wrapper, which runs the program in its data folder.
    std::filesystem::path wrapper() const;
    // The menu entry's command, with the program found in the wrapper's folder.
    std::vector<std::string> menuCommand() const;
    void usePackagedFont() const;

  private:
    // The installation's folders under its prefix, as GNUInstallDirs names them.
    struct Folders {
        std::filesystem::path bin, data, libexec;
        static Folders ofThisBuild();
        static Folders ofBuildTree(const std::filesystem::path& build);
    };
    Installation(std::filesystem::path root, std::filesystem::path prefix, Folders folders);

    std::filesystem::path root_;   // what stands for / to the installed files
    std::filesystem::path prefix_; // the installation's prefix, under root_
    Folders folders_;
    std::filesystem::path fontLink_; // what the installed link points at
};

// Where GNUInstallDirs put each kind of file: this build's folders, as the
// package has them, or those an install's own build tree was configured with.
Installation::Folders Installation::Folders::ofThisBuild()
{
    return {INSTALL_BINDIR, INSTALL_DATADIR, INSTALL_LIBEXECDIR};
}

// Read from the tree's cache, where an empty one means GNUInstallDirs' default
// (the data folder's is the data root's).
Installation::Folders Installation::Folders::ofBuildTree(const std::filesystem::path& build)
{
    std::ifstream cache(build / "CMakeCache.txt");
    std::string bin;
    std::string dataRoot;
    std::string data;
    std::string libexec;
    bool found = false;
    for (std::string line; std::getline(cache, line);) {
        for (auto [name, value] : {std::pair{"CMAKE_INSTALL_BINDIR:PATH=", &bin},
                                   std::pair{"CMAKE_INSTALL_DATAROOTDIR:PATH=", &dataRoot},
                                   std::pair{"CMAKE_INSTALL_DATADIR:PATH=", &data},
                                   std::pair{"CMAKE_INSTALL_LIBEXECDIR:PATH=", &libexec}}) {
            if (line.rfind(name, 0) == 0) {
                *value = line.substr(std::string(name).size());
                found = true;
            }
        }
    }
    if (!found) {
        throw std::runtime_error(
            build.string() + "/CMakeCache.txt names no GNUInstallDirs folders: not a build tree "
                             "of the Linux install");
    }
    const auto orDefault = [](const std::string& folder, const std::string& fallback) {
        return folder.empty() ? fallback : folder;
    };
    return {orDefault(bin, "bin"), orDefault(data, orDefault(dataRoot, "share")),
            orDefault(libexec, "libexec")};
}

Installation Installation::unpack(const std::string& deb, const std::filesystem::path& dir)
{
    const auto root = dir / "root";
    Child unpack({DPKG_DEB_BIN, "-x", deb, root.string()}, dir, {"PATH=/usr/bin:/bin"});
    const Result r = unpack.wait(std::chrono::seconds(60));
    if (r.status != 0) {
        throw std::runtime_error("cannot unpack " + deb + ": " + r.err);
    }
    return {root, root / "usr", Folders::ofThisBuild()};
}

Installation Installation::install(const std::string& build, const std::filesystem::path& dir)
{
    const auto prefix = dir / "opt/simple-graphics";
    Child install({CMAKE_COMMAND, "--install", build, "--prefix", prefix.string()}, dir,
                  {"PATH=/usr/bin:/bin"});
    const Result r = install.wait(std::chrono::seconds(60));
    if (r.status != 0) {
        throw std::runtime_error("cannot install " + build + " under " + prefix.string() + ": " +
                                 r.out + r.err);
    }
    return {"/", prefix, Folders::ofBuildTree(build)};
}

Installation::Installation(std::filesystem::path root, std::filesystem::path prefix,
                           Folders folders)
    : root_(std::move(root)), prefix_(std::move(prefix)), folders_(std::move(folders))
{
    const auto font = dataDir() / scene::fontPath;
    fontLink_ = std::filesystem::read_symlink(font);
    std::filesystem::remove(font);
    // A relative link that leads out of the prefix stands for the same path
    // on this system, where the dependency that provides it is installed; in
    // an unpacked package that path is made to lead there.
    const auto target = (font.parent_path() / fontLink_).lexically_normal();
    const auto onSystem = "/" / target.lexically_relative(root_);
    if (!std::filesystem::exists(onSystem)) {
        throw std::runtime_error("the installed font " + onSystem.string() +
                                 " is not on this system");
    }
    if (target != onSystem && !std::filesystem::exists(target)) {
        std::filesystem::create_directories(target.parent_path());
        std::filesystem::create_symlink(onSystem, target);
    }
}

std::filesystem::path Installation::dataDir() const
{
    return prefix_ / folders_.data / "simple-graphics";
}

std::filesystem::path Installation::program() const
{
    return prefix_ / folders_.libexec / "simple-graphics/simple-graphics";
}

std::filesystem::path Installation::wrapper() const
{
    return prefix_ / folders_.bin / "simple-graphics";
}

std::vector<std::string> Installation::menuCommand() const
{
    std::vector<std::string> argv;
    int commands = 0;
    for (const auto& entry :
         std::filesystem::directory_iterator(prefix_ / folders_.data / "applications")) {
        std::ifstream file(entry.path());
        for (std::string line; std::getline(file, line);) {
            if (line.rfind("Exec=", 0) != 0) {
                continue;
            }
            ++commands;
            std::istringstream words(line.substr(5));
            for (std::string word; words >> word;) {
                argv.push_back(word);
            }
        }
    }
    if (commands != 1 || argv.empty() || argv[0].find('/') != std::string::npos) {
        throw std::runtime_error(
            "the package has no one menu entry with a command to find in PATH");
    }
    // Quoting and field codes (%f and the like) would need the desktop entry
    // rules, which the entry has no need of.
    const auto odd = std::find_if(argv.begin(), argv.end(), [](const std::string& word) {
        return word.find_first_of("\"'\\%") != std::string::npos;
    });
    if (odd != argv.end()) {
        throw std::runtime_error("the menu entry's command has quotes or field codes: " + *odd);
    }
    argv[0] = (wrapper().parent_path() / argv[0]).string();
    return argv;
}

void Installation::usePackagedFont() const
{
    const auto font = dataDir() / scene::fontPath;
    std::filesystem::create_directories(font.parent_path());
    // A retake finds the link the take before it made.
    std::filesystem::remove(font);
    std::filesystem::create_symlink(fontLink_, font);
}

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
        // Emulated, on two cores shared with a hog, a good run has been seen
        // to take well over two minutes to let go of its window and end.
        return watchRun(screen_, child, std::chrono::seconds(row_.emulated ? 300 : 60),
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

// A failing case keeps what it saw and says how to run it again
// (harness.h), under the name CTest gives it (CASES_PREFIX, this target's).
[[maybe_unused]] const bool keepsEvidence = keepEvidenceOfFailures(CASES_PREFIX);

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
