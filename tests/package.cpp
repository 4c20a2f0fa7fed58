#include "package.h"

#include "fonts.h"
#include "process.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace harness
{

UnpackedPackage::UnpackedPackage(const std::string& deb, const std::filesystem::path& dir)
    : root_(dir / "root")
{
    Child unpack({DPKG_DEB_BIN, "-x", deb, root_.string()}, dir, {"PATH=/usr/bin:/bin"});
    const Result r = unpack.wait(std::chrono::seconds(60));
    if (r.status != 0) {
        throw std::runtime_error("cannot unpack " + deb + ": " + r.err);
    }
    const auto font = dataDir() / fontPath;
    fontLink_ = std::filesystem::read_symlink(font);
    std::filesystem::remove(font);
    // The link's target inside this root stands for the same path on this
    // system, where the dependency that provides it is installed.
    const auto target = (font.parent_path() / fontLink_).lexically_normal();
    const auto onSystem = "/" / target.lexically_relative(root_);
    if (!std::filesystem::exists(onSystem)) {
        throw std::runtime_error("the package's font " + onSystem.string() + " is not installed");
    }
    std::filesystem::create_directories(target.parent_path());
    std::filesystem::create_symlink(onSystem, target);
}

std::vector<std::string> UnpackedPackage::menuCommand() const
{
    std::vector<std::string> argv;
    int commands = 0;
    for (const auto& entry :
         std::filesystem::directory_iterator(root_ / "usr/share/applications")) {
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
    argv[0] = (root_ / "usr/bin" / argv[0]).string();
    return argv;
}

void UnpackedPackage::usePackagedFont() const
{
    const auto font = dataDir() / fontPath;
    std::filesystem::create_directories(font.parent_path());
    // A retake finds the link the take before it made.
    std::filesystem::remove(font);
    std::filesystem::create_symlink(fontLink_, font);
}

} // namespace harness
