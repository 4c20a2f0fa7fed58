// frame-check: a run of the program outside the cases, watched as the X11
// cases watch it and held to the frame a correct run shows. It starts a
// private Xvfb, runs COMMAND there (with the environment the cases give the
// program: harness.h's baseEnv), saves the frame it showed as FRAME.png and
// says whether that is the frame a correct run shows with FONT, and whether
// the run wrote nothing and ended with status 0. For the scripts: the install
// check in fresh roots (platforms/debian/install-check.sh) and the screenshot
// of the docs.
//
//   frame-check FRAME.png FONT -- COMMAND [ARGUMENT...]
#include "harness.h"
#include "x11.h"

#include <unistd.h>

#include <chrono>
#include <exception>
#include <filesystem>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

namespace
{

// COMMAND's first word as Child runs it: a path, found on PATH where it has
// no slash.
std::string programOf(const std::string& name)
{
    if (name.find('/') != std::string::npos) {
        return name;
    }
    const char* path = std::getenv("PATH");
    std::string_view dirs = path != nullptr ? path : "/usr/bin:/bin";
    while (!dirs.empty()) {
        const auto colon = dirs.find(':');
        const auto candidate = std::filesystem::path(dirs.substr(0, colon)) / name;
        if (access(candidate.c_str(), X_OK) == 0) {
            return candidate.string();
        }
        dirs = colon == std::string_view::npos ? std::string_view() : dirs.substr(colon + 1);
    }
    return name;
}

int check(const std::filesystem::path& framePng, const std::string& font,
          std::vector<std::string> command)
{
    command.front() = programOf(command.front());
    const harness::Xvfb xvfb;
    harness::XScreen screen(xvfb.display());
    harness::Child child(command, std::filesystem::current_path(),
                         harness::baseEnv(xvfb.display()));
    const harness::Watch w = harness::watchRun(screen, child, std::chrono::seconds(60), false);

    std::vector<std::string> faults;
    if (!w.frame) {
        faults.emplace_back("it showed no frame");
    } else {
        const std::string unsaved = harness::savePng(*w.frame, framePng);
        if (!unsaved.empty()) {
            faults.push_back("its frame was not saved as " + framePng.string() + ": " + unsaved);
        }
        const std::string differs = harness::ExpectedFrame(font).compare(*w.frame);
        if (!differs.empty()) {
            faults.push_back("its frame (" + framePng.string() +
                             ") is not the one a correct run shows with " + font + ": " + differs);
        }
    }
    if (w.result.status != 0) {
        faults.push_back("it ended with status " + std::to_string(w.result.status));
    }
    if (!w.result.out.empty()) {
        faults.push_back("it wrote \"" + w.result.out + "\"");
    }
    const std::string run = harness::shellCommand(command);
    if (faults.empty()) {
        std::cout << run << ": showed the frame a correct run shows (" << framePng.string()
                  << "), wrote nothing and ended with status 0\n";
        return 0;
    }
    for (const auto& fault : faults) {
        std::cerr << run << ": " << fault << '\n';
    }
    return 1;
}

} // namespace

int main(int argc, char* argv[])
{
    const std::vector<std::string> args(argv + 1, argv + argc); // NOLINT(*-pointer-arithmetic)
    if (args.size() < 4 || args[2] != "--") {
        std::cerr << "usage: frame-check FRAME.png FONT -- COMMAND [ARGUMENT...]\n";
        return 2;
    }
    try {
        return check(args[0], args[1], {args.begin() + 3, args.end()});
    } catch (const std::exception& e) {
        std::cerr << "frame-check: " << e.what() << '\n';
        return 2;
    }
}
