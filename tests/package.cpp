#include "package.h"

#include "process.h"
#include "scene.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace harness
{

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

} // namespace harness
