/*
 * Keeps on disk what a test case saw, so that a failure can be studied after the run. A gtest
 * listener points the one shared Evidence object at a folder when a case starts; while the case
 * runs, its texts, files and pictures go there, sorted by run; at the end the folder is deleted
 * unless the case failed. An empty case folder path is the off switch: with it the keeping methods
 * write nothing, so they may be called outside a case. The rest builds the command line that
 * repeats a single case, quoted for both the shell and CTest's pattern matching.
 */
#include "harness.h"

#include <SDL.h>
#include <SDL_image.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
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
    // A variable set to nothing counts the same as one not set.
    return value != nullptr ? value : "";
}

// A folder name for it: parameterised cases have slashes in their names.
std::string folderName(std::string name)
{
    std::replace(name.begin(), name.end(), '/', '-');
    return name;
}

// Its hooks bracket each case: evidence is collected only between OnTestStart and OnTestEnd, which
// gtest calls around the case's body.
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
        // _Exit flushes no streams and runs no destructors, so the list has to be pushed out
        // first. Leaving from this hook, before the first case, is what keeps the tests from
        // running.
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
        // Taken before stop(), which clears the path.
        const std::filesystem::path folder = evidence.caseFolder();
        evidence.stop();
        std::error_code ec;
        if (!info.result()->Failed()) {
            std::filesystem::remove_all(folder, ec);
            return;
        }
        // The folder is made only when something is first kept, so its absence means that nothing
        // was.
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
    // Made on first use and shared by the listener and the test bodies; that is how a test reaches
    // its case's folder without being handed it.
    static Evidence evidence;
    return evidence;
}

void Evidence::start(const std::filesystem::path& folder, const std::string& rerun)
{
    case_ = folder;
    rerun_ = rerun;
    announced_ = false;
    // The count starts at nought, so the first beginRun() leads to run-1.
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
        // Set once per case and reset by start(), so many files in many folders still give one
        // announcement.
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
    // Looks ahead without counting or creating anything: before the first beginRun() it names
    // run-1, after it run-2.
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
    // Goes in the case's own folder rather than a run's, so one log can span several runs.
    made(case_);
    return case_ / name;
}

void Evidence::beginRun()
{
    ++run_;
}

std::filesystem::path Evidence::runFolder() const
{
    // What is kept before any run has begun lands in the case's folder itself.
    if (case_.empty() || run_ == 0) {
        return case_;
    }
    return case_ / ("run-" + std::to_string(run_));
}

std::filesystem::path Evidence::place(const std::string& name)
{
    // An empty path is passed on as the sign to keep nothing; callers test for it before writing.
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
        // A failed copy leaves a note in the file's place, so the reader learns why it is absent.
        keepText(name + ".missing", "cannot copy " + file.string() + ": " + ec.message() + "\n");
    }
}

bool Retakes::lastSpoiled(const std::string& platformFailure)
{
    // The count lasts as long as this object. A false answer allows another take; once the count
    // reaches spoiledAtMost, the case is failed and true ends the retaking.
    ++spoiled_;
    std::cout << platformFailure << " (spoiled take " << spoiled_ << ")" << std::endl;
    if (spoiled_ < spoiledAtMost) {
        return false;
    }
    ADD_FAILURE() << platformFailure << ", in each of " << spoiled_ << " spoiled takes";
    return true;
}

std::string savePng(const Image& image, const std::filesystem::path& file)
{
    // Returns an empty string on success, otherwise the reason as text. RGB24 stores red, green
    // and blue as successive bytes on every machine, which the three-byte copy below relies on.
    SDL_Surface* surface =
        SDL_CreateRGBSurfaceWithFormat(0, image.width, image.height, 24, SDL_PIXELFORMAT_RGB24);
    if (surface == nullptr) {
        return std::string("no surface for it: ") + SDL_GetError();
    }
    auto* rows = static_cast<uint8_t*>(surface->pixels);
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            const Rgb& p = image.at(x, y);
            // The surface's pixels are a C buffer of SDL's, `pitch` bytes a row.
            // NOLINTNEXTLINE(cppcoreguidelines-pro-bounds-pointer-arithmetic)
            uint8_t* to = rows + (static_cast<ptrdiff_t>(y) * surface->pitch) +
                          (static_cast<ptrdiff_t>(x) * 3);
            const std::array<uint8_t, 3> rgb{static_cast<uint8_t>(p.r), static_cast<uint8_t>(p.g),
                                             static_cast<uint8_t>(p.b)};
            std::memcpy(to, rgb.data(), rgb.size());
        }
    }
    std::string error;
    if (IMG_SavePNG(surface, file.c_str()) != 0) {
        error = std::string("cannot write it: ") + IMG_GetError();
    }
    SDL_FreeSurface(surface);
    return error;
}

void Evidence::keepImage(const std::string& name, const Image& image)
{
    const auto file = place(name);
    if (file.empty()) {
        return;
    }
    const std::string error = savePng(image, file);
    if (!error.empty()) {
        keepText(name + ".missing", error + "\n");
    }
}

void Evidence::keepComparison(const ExpectedFrame& expected, const Image& seen)
{
    // The comparison goes pixel by pixel, so a picture of another size is left out.
    if (case_.empty() || seen.width != scene::width || seen.height != scene::height) {
        return;
    }
    // Both start as copies only to get the right size; the loop overwrites each pixel.
    Image want = seen;
    Image difference = seen;
    for (int y = 0; y < seen.height; ++y) {
        for (int x = 0; x < seen.width; ++x) {
            const size_t i =
                (static_cast<size_t>(y) * static_cast<size_t>(seen.width)) + static_cast<size_t>(x);
            const ExpectedPixel pixel = expected.at(x, y);
            // A pixel may have two expected colours; the picture shows their midpoint, so 0 and
            // 255 in a channel give 127.
            const auto [one, other] = pixel.colours();
            want.pixels[i] =
                Rgb{(one.r + other.r) / 2, (one.g + other.g) / 2, (one.b + other.b) / 2};
            Rgb& p = difference.pixels[i];
            // Accepted pixels are dimmed to a third, teal (0, 128, 128) becoming (0, 42, 42), so
            // that the pure red of a wrong one stands out while the scene stays recognisable.
            p = pixel.accepts(p) ? Rgb{p.r / 3, p.g / 3, p.b / 3} : Rgb{255, 0, 0};
        }
    }
    keepImage("expected.png", want);
    keepImage("difference.png", difference);
}

std::filesystem::path keepRunOf(Child& child)
{
    Evidence& evidence = Evidence::current();
    // Counted before the folder is made; the other way round, this output would land in the
    // previous run's folder.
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
        // An empty argument needs quotes too, or the shell would drop it.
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
            // Nothing can be escaped inside single quotes, so a quote closes the string, adds an
            // escaped quote and opens it again: it's becomes 'it'\''s'.
            line += c == '\'' ? std::string("'\\''") : std::string(1, c);
        }
        line += '\'';
    }
    return line;
}

std::string onlyTestPattern(const std::string& name)
{
    // Anchored at both ends, so that a case called Sans does not also select SansMono; a.B/c
    // becomes ^a\.B/c( |$).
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
    // CTest looks for presets in the current directory, hence the cd. With either variable
    // missing, the command names the build tree instead.
    if (!preset.empty() && !source.empty()) {
        return "cd " + shellCommand({source}) + " && " +
               shellCommand({"ctest", "--preset", preset, "-R", onlyTestPattern(name)});
    }
    return shellCommand({"ctest", "--test-dir", buildTree().string(), "-R", onlyTestPattern(name),
                         "--output-on-failure"});
}

// Has to be called before the tests are run, or the hooks miss them. gtest's listener list takes
// ownership of the new object. Exceptions are caught here because one leaving a noexcept function
// would end the program; the tests can still run without evidence.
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
