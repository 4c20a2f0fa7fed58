#include "evidence.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <utility>

namespace harness
{
namespace
{

// The name CTest gives the case: the test program's prefix, then gtest's.
std::string ctestName(const std::string& prefix, const ::testing::TestInfo& info)
{
    return (prefix.empty() ? "" : prefix + ".") + info.test_suite_name() + "." + info.name();
}

// What an environment variable holds, empty when it is not set.
std::string environment(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// A folder name for it: parameterised cases have slashes in their names.
std::string folderName(std::string name)
{
    std::replace(name.begin(), name.end(), '/', '-');
    return name;
}

class KeepOnFailure : public ::testing::EmptyTestEventListener
{
  public:
    explicit KeepOnFailure(std::string prefix) : prefix_(std::move(prefix)) {}

    // With SIMPLE_GRAPHICS_LIST_CASES set, the program runs nothing: it
    // lists each of its cases, as CTest names it, and the command it would
    // print to run it again alone, a tab between (tests/registered_test.sh).
    void OnTestProgramStart(const ::testing::UnitTest& unit) override
    {
        if (environment("SIMPLE_GRAPHICS_LIST_CASES").empty()) {
            return;
        }
        for (int i = 0; i < unit.total_test_suite_count(); ++i) {
            const ::testing::TestSuite& suite = *unit.GetTestSuite(i);
            for (int j = 0; j < suite.total_test_count(); ++j) {
                const std::string name = ctestName(prefix_, *suite.GetTestInfo(j));
                std::cout << name << '\t' << rerunCommand(name) << '\n';
            }
        }
        std::cout.flush();
        std::_Exit(0);
    }

    void OnTestStart(const ::testing::TestInfo& info) override
    {
        const std::string name = ctestName(prefix_, info);
        Evidence::current().start(keptUnder() / folderName(name), rerunCommand(name));
    }

    void OnTestEnd(const ::testing::TestInfo& info) override
    {
        Evidence& evidence = Evidence::current();
        const std::filesystem::path folder = evidence.caseFolder();
        evidence.stop();
        std::error_code ec;
        if (!info.result()->Failed()) {
            std::filesystem::remove_all(folder, ec);
            return;
        }
        if (std::filesystem::exists(folder, ec)) {
            std::cout << "What the case saw is kept in " << folder.string() << "\n";
        } else {
            std::cout << "The case kept nothing: it failed before the program ran\n";
        }
        std::cout << "To run it again alone: " << rerunCommand(ctestName(prefix_, info))
                  << std::endl;
    }

  private:
    std::string prefix_;
};

} // namespace

std::filesystem::path keptUnder()
{
    return EVIDENCE_DIR;
}

std::filesystem::path buildTree()
{
    return BUILD_DIR;
}

Evidence& Evidence::current()
{
    static Evidence evidence;
    return evidence;
}

void Evidence::start(const std::filesystem::path& folder, const std::string& rerun)
{
    case_ = folder;
    rerun_ = rerun;
    announced_ = false;
    run_ = 0;
    // What an earlier run of the same case left.
    std::error_code ec;
    std::filesystem::remove_all(case_, ec);
}

void Evidence::stop()
{
    case_.clear();
    rerun_.clear();
    run_ = 0;
}

// Said when the case's folder is first made, so that a case CTest stops for
// taking too long names it too.
void Evidence::made(const std::filesystem::path& folder)
{
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (!announced_) {
        announced_ = true;
        std::cout << "What the case sees goes into " << case_.string() << " as it runs";
        if (!rerun_.empty()) {
            std::cout << "; to run it again alone: " << rerun_;
        }
        std::cout << std::endl;
    }
}

std::filesystem::path Evidence::nextRunFolder() const
{
    return case_.empty() ? case_ : case_ / ("run-" + std::to_string(run_ + 1));
}

std::filesystem::path Evidence::runFolderMade()
{
    if (case_.empty()) {
        return {};
    }
    auto folder = runFolder();
    made(folder);
    return folder;
}

std::filesystem::path Evidence::logFile(const std::string& name)
{
    if (case_.empty()) {
        return {};
    }
    made(case_);
    return case_ / name;
}

void Evidence::beginRun()
{
    ++run_;
}

std::filesystem::path Evidence::runFolder() const
{
    if (case_.empty() || run_ == 0) {
        return case_;
    }
    return case_ / ("run-" + std::to_string(run_));
}

std::filesystem::path Evidence::place(const std::string& name)
{
    const auto folder = runFolderMade();
    return folder.empty() ? folder : folder / name;
}

void Evidence::keepText(const std::string& name, const std::string& text)
{
    const auto file = place(name);
    if (!file.empty()) {
        std::ofstream(file, std::ios::binary) << text;
    }
}

void Evidence::keepFile(const std::filesystem::path& file, const std::string& name)
{
    std::error_code ec;
    if (case_.empty() || !std::filesystem::is_regular_file(file, ec)) {
        return;
    }
    std::filesystem::copy_file(file, place(name), std::filesystem::copy_options::overwrite_existing,
                               ec);
    if (ec) {
        keepText(name + ".missing", "cannot copy " + file.string() + ": " + ec.message() + "\n");
    }
}

void Evidence::keepImage(const std::string& name, const Image& image)
{
    const auto file = place(name);
    if (file.empty()) {
        return;
    }
    std::ofstream out(file, std::ios::binary);
    out << "P6\n" << image.width << " " << image.height << "\n255\n";
    for (const Rgb& p : image.pixels) {
        out.put(static_cast<char>(p.r)).put(static_cast<char>(p.g)).put(static_cast<char>(p.b));
    }
}

void Evidence::keepComparison(const ExpectedFrame& expected, const Image& seen)
{
    if (case_.empty() || seen.width != scene::width || seen.height != scene::height) {
        return;
    }
    // The scene drawn from what the comparison expects: the background, the
    // disc, and the greeting's coverage over them.
    Image want{scene::width, scene::height, {}};
    const auto& disc = scene::disc;
    const Rgb fg = scene::greeting.colour;
    for (int y = 0; y < want.height; ++y) {
        for (int x = 0; x < want.width; ++x) {
            const int dx = x - disc.centreX;
            const int dy = y - disc.centreY;
            const Rgb under = (dx * dx) + (dy * dy) <= disc.radius * disc.radius
                                  ? disc.colour
                                  : scene::background;
            int a = 0;
            if (x >= expected.textX && x < expected.textX + expected.textW && y >= expected.textY &&
                y < expected.textY + expected.textH) {
                a = expected.alpha[(static_cast<size_t>(y - expected.textY) *
                                    static_cast<size_t>(expected.textW)) +
                                   static_cast<size_t>(x - expected.textX)];
            }
            auto mix = [a](int f, int b) { return ((f * a) + (b * (255 - a))) / 255; };
            want.pixels.push_back(Rgb{mix(fg.r, under.r), mix(fg.g, under.g), mix(fg.b, under.b)});
        }
    }
    Image difference = seen;
    for (size_t i = 0; i < difference.pixels.size(); ++i) {
        Rgb& p = difference.pixels[i];
        const Rgb& w = want.pixels[i];
        const bool differs =
            std::abs(p.r - w.r) > 3 || std::abs(p.g - w.g) > 3 || std::abs(p.b - w.b) > 3;
        p = differs ? Rgb{255, 0, 0} : Rgb{p.r / 3, p.g / 3, p.b / 3};
    }
    keepImage("expected.ppm", want);
    keepImage("difference.ppm", difference);
}

std::filesystem::path keepRunOf(Child& child)
{
    Evidence& evidence = Evidence::current();
    evidence.beginRun();
    auto folder = evidence.runFolderMade();
    if (!folder.empty()) {
        child.copyOutputTo(folder / "stdout.txt", folder / "stderr.txt");
    }
    return folder;
}

std::string shellCommand(const std::vector<std::string>& argv)
{
    std::string line;
    for (const auto& arg : argv) {
        if (!line.empty()) {
            line += ' ';
        }
        const bool plain =
            !arg.empty() && arg.find_first_not_of("abcdefghijklmnopqrstuvwxyz"
                                                  "ABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                                  "0123456789_./=:,+-@%") == std::string::npos;
        if (plain) {
            line += arg;
            continue;
        }
        line += '\'';
        for (const char c : arg) {
            line += c == '\'' ? std::string("'\\''") : std::string(1, c);
        }
        line += '\'';
    }
    return line;
}

std::string onlyTestPattern(const std::string& name)
{
    std::string pattern = "^";
    for (const char c : name) {
        if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) {
            pattern += '\\';
        }
        pattern += c;
    }
    // CTest's name for a parameterised case goes on with "  # GetParam() = ...".
    return pattern + "( |$)";
}

std::string rerunCommand(const std::string& name)
{
    const std::string preset = environment("SIMPLE_GRAPHICS_TEST_PRESET");
    const std::string source = environment("SIMPLE_GRAPHICS_SOURCE_DIR");
    if (!preset.empty() && !source.empty()) {
        return "cd " + shellCommand({source}) + " && " +
               shellCommand({"ctest", "--preset", preset, "-R", onlyTestPattern(name)});
    }
    return shellCommand({"ctest", "--test-dir", buildTree().string(), "-R", onlyTestPattern(name),
                         "--output-on-failure"});
}

bool keepEvidenceOfFailures(const char* prefix) noexcept
{
    try {
        ::testing::UnitTest::GetInstance()->listeners().Append(new KeepOnFailure(prefix));
        return true;
    } catch (...) {
        std::cerr << "failing cases will not keep what they saw\n";
        return false;
    }
}

} // namespace harness
