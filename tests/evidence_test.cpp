// What a failing case keeps (harness.h): planted cases that fail or pass
// (evidence_planted.cpp), run as a child, and what each left under the build
// tree and printed.

#include "harness.h"
#include "scene.h"

#include <SDL.h>
#include <SDL_image.h>
#include <gtest/gtest.h>
#include <regex.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

using namespace harness;

namespace
{

[[maybe_unused]] const bool keepsEvidence = keepEvidenceOfFailures(CASES_PREFIX);

std::string contents(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A PNG file's pixels, read back with SDL2_image; an empty image where it
// cannot be read.
Image readPng(const std::filesystem::path& file)
{
    Image image;
    SDL_Surface* loaded = IMG_Load(file.c_str());
    if (loaded == nullptr) {
        ADD_FAILURE() << "cannot read " << file << ": " << IMG_GetError();
        return image;
    }
    SDL_Surface* rgb = SDL_ConvertSurfaceFormat(loaded, SDL_PIXELFORMAT_RGB24, 0);
    SDL_FreeSurface(loaded);
    if (rgb == nullptr) {
        ADD_FAILURE() << "cannot convert " << file << ": " << SDL_GetError();
        return image;
    }
    image.width = rgb->w;
    image.height = rgb->h;
    const auto* rows = static_cast<const uint8_t*>(rgb->pixels);
    for (int y = 0; y < rgb->h; ++y) {
        for (int x = 0; x < rgb->w; ++x) {
            const auto offset =
                (static_cast<ptrdiff_t>(y) * rgb->pitch) + (static_cast<ptrdiff_t>(x) * 3);
            std::array<uint8_t, 3> p{};
            // The surface's pixels are a C buffer of SDL's, `pitch` bytes a row.
            std::memcpy(p.data(), rows + offset, p.size()); // NOLINT(*-pointer-arithmetic)
            image.pixels.push_back(Rgb{p[0], p[1], p[2]});
        }
    }
    SDL_FreeSurface(rgb);
    return image;
}

Result runPlanted(const std::string& name, const std::vector<std::string>& env = {})
{
    Child child({PLANTED_CASES, "--gtest_filter=Planted." + name}, keptUnder().parent_path(), env);
    return child.wait(std::chrono::seconds(60));
}

class FailingCase : public ::testing::TestWithParam<std::string>
{
};

// The words a POSIX shell reads in `command`.
std::vector<std::string> words(const std::string& command)
{
    Child sh({"/bin/sh", "-c", "set -- " + command + "; printf '%s\\n' \"$@\""}, ".", {});
    std::istringstream lines(sh.wait(std::chrono::seconds(10)).out);
    std::vector<std::string> argv;
    for (std::string line; std::getline(lines, line);) {
        argv.push_back(line);
    }
    return argv;
}

// Whether CTest's regular expression `pattern`, a POSIX extended one, matches
// in `text`.
bool matches(const std::string& pattern, const std::string& text)
{
    regex_t re{};
    if (regcomp(&re, pattern.c_str(), REG_EXTENDED | REG_NOSUB) != 0) {
        throw std::invalid_argument("not a regular expression: " + pattern);
    }
    const bool found = regexec(&re, text.c_str(), 0, nullptr, 0) == 0;
    regfree(&re);
    return found;
}

TEST_P(FailingCase, KeepsWhatItSaw)
{
    const auto folder = keptUnder() / ("evidence.Planted." + GetParam());
    const Result r = runPlanted(GetParam());
    EXPECT_NE(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("What the case saw is kept in " + folder.string() + "\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(contents(folder / "case.txt"), "before any run\n");
    EXPECT_EQ(contents(folder / "server.log"), "listening\nwarned\n");
    EXPECT_EQ(contents(folder / "run-1" / "said.txt"), "first\n");
    EXPECT_EQ(contents(folder / "run-2" / "said.txt"), "second\n");
    const auto frame = readPng(folder / "run-2" / "frame.png");
    EXPECT_EQ(frame.width, 2);
    EXPECT_EQ(frame.height, 1);
    EXPECT_EQ(frame.pixels, (std::vector<Rgb>{Rgb{0, 128, 128}, Rgb{255, 255, 255}}));
    EXPECT_EQ(contents(folder / "run-2" / "source.cpp"), contents(PLANTED_SOURCE));
    EXPECT_FALSE(std::filesystem::exists(folder / "run-2" / "missing.txt"));
    std::filesystem::remove_all(folder);
}

TEST_P(FailingCase, SaysHowToRunItAgainAlone)
{
    const std::string name = "evidence.Planted." + GetParam();
    const Result r = runPlanted(GetParam());
    std::filesystem::remove_all(keptUnder() / name);
    const std::string intro = "To run it again alone: ";
    const auto at = r.out.find(intro);
    ASSERT_NE(at, std::string::npos) << r.out;
    const auto from = at + intro.size();
    const auto argv = words(r.out.substr(from, r.out.find('\n', from) - from));
    const std::vector<std::string> head{"ctest", "--test-dir", buildTree().string(), "-R"};
    ASSERT_EQ(argv.size(), 6U) << r.out;
    EXPECT_EQ(std::vector<std::string>(argv.begin(), argv.begin() + 4), head);
    EXPECT_EQ(argv[5], "--output-on-failure");
    // The case's name, with or without the parameter CTest adds, and no other.
    for (const auto& [other, picked] :
         std::vector<std::pair<std::string, bool>>{{name, true},
                                                   {name + "  # GetParam() = x", true},
                                                   {"x" + name, false},
                                                   {name + "x", false},
                                                   {"evidenceXPlanted." + GetParam(), false}}) {
        EXPECT_EQ(matches(argv[4], other), picked) << argv[4] << " and " << other;
    }
}

// With the test preset CTest ran it from, which sets the sanitizers'
// options, the command runs it from that preset.
TEST(RerunCommand, NamesThePresetTheCaseRanFrom)
{
    const std::string name = "evidence.Planted.Fails";
    const std::string source = "/a source's folder";
    const Result r = runPlanted(
        "Fails", {"SIMPLE_GRAPHICS_TEST_PRESET=asan", "SIMPLE_GRAPHICS_SOURCE_DIR=" + source});
    std::filesystem::remove_all(keptUnder() / name);
    const std::string intro = "To run it again alone: ";
    const auto at = r.out.find(intro);
    ASSERT_NE(at, std::string::npos) << r.out;
    const auto from = at + intro.size();
    const std::string command = r.out.substr(from, r.out.find('\n', from) - from);
    const auto then = command.find(" && ");
    ASSERT_NE(then, std::string::npos) << command;
    EXPECT_EQ(words(command.substr(0, then)), (std::vector<std::string>{"cd", source}));
    const auto argv = words(command.substr(then + 4));
    ASSERT_EQ(argv.size(), 5U) << command;
    EXPECT_EQ(std::vector<std::string>(argv.begin(), argv.begin() + 4),
              (std::vector<std::string>{"ctest", "--preset", "asan", "-R"}));
    EXPECT_TRUE(matches(argv[4], name)) << argv[4];
}

// Killed while its program runs, as CTest kills a case that takes too long:
// what it saw is in its folder all the same, and it said where at once.
TEST(StoppedCase, KeepsWhatItSawAndSaidWhere)
{
    const auto folder = keptUnder() / "evidence.Planted.Hangs";
    {
        Child child({PLANTED_CASES, "--gtest_filter=Planted.Hangs"}, keptUnder().parent_path(), {});
        // Until its program's output on both streams is in the files: it
        // reaches them one stream after the other, and a busy machine can
        // hold the case between the two.
        const auto deadline = Clock::now() + std::chrono::seconds(60);
        while ((contents(folder / "run-2" / "stdout.txt") != "out\n" ||
                contents(folder / "run-2" / "stderr.txt") != "err\n") &&
               Clock::now() < deadline && !child.exited()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        EXPECT_NE(child.outSoFar().find("What the case sees goes into " + folder.string()),
                  std::string::npos)
            << child.outSoFar();
    } // killed here
    EXPECT_EQ(contents(folder / "server.log"), "listening\nwarned\n");
    EXPECT_EQ(contents(folder / "run-2" / "stdout.txt"), "out\n");
    EXPECT_EQ(contents(folder / "run-2" / "stderr.txt"), "err\n");
    EXPECT_EQ(contents(folder / "run-1" / "said.txt"), "first\n");
    std::filesystem::remove_all(folder);
}

INSTANTIATE_TEST_SUITE_P(Cases, FailingCase, ::testing::Values("Fails", "Throws"),
                         [](const auto& tp) { return tp.param; });

TEST(PassingCase, KeepsNothing)
{
    const auto folder = keptUnder() / "evidence.Planted.Passes";
    std::filesystem::create_directories(folder / "run-1");
    std::ofstream(folder / "run-1" / "old.txt") << "an earlier run's\n";
    const Result r = runPlanted("Passes");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_FALSE(std::filesystem::exists(folder));
    EXPECT_EQ(r.out.find("kept"), std::string::npos) << r.out;
}

TEST(OutsideACase, NothingIsKept)
{
    // This case's own folder takes what it keeps while it runs, and nothing
    // once it has stopped.
    Evidence& e = Evidence::current();
    const auto folder = e.caseFolder();
    ASSERT_FALSE(folder.empty());
    e.keepText("here.txt", "x");
    EXPECT_TRUE(std::filesystem::exists(folder / "here.txt"));
    e.stop();
    e.keepText("nowhere.txt", "x");
    EXPECT_FALSE(std::filesystem::exists(folder / "nowhere.txt"));
    EXPECT_FALSE(std::filesystem::exists("nowhere.txt"));
    e.start(folder);
}

// The difference picture marks exactly the pixels the comparison rejects: a
// frame drawn from what the comparison expects, with some pixels changed,
// some of them to colours it still accepts.
// NOLINTNEXTLINE(readability-function-cognitive-complexity)
TEST(KeptComparison, MarksExactlyThePixelsTheVerdictRejects)
{
    const ExpectedFrame expected(FONT_SANS);
    Image seen{scene::width, scene::height, {}};
    std::vector<std::pair<int, int>> rim; // where either of two colours is right
    int fullCoverage = -1;                // a pixel of the greeting's, at full coverage
    for (int y = 0; y < scene::height; ++y) {
        for (int x = 0; x < scene::width; ++x) {
            const ExpectedPixel want = expected.at(x, y);
            seen.pixels.push_back(want.colours()[0]);
            if (!(want.colours()[0] == want.colours()[1])) {
                rim.emplace_back(x, y);
            }
            if (want.coverage == 255 && fullCoverage < 0) {
                fullCoverage = (y * scene::width) + x;
            }
        }
    }
    ASSERT_FALSE(rim.empty());
    ASSERT_GE(fullCoverage, 0);
    const auto [rimX, rimY] = rim.front();
    const Rgb teal = scene::background;
    const Rgb rimOther = expected.at(rimX, rimY).colours()[1];
    struct Planted {
        int x, y;
        Rgb colour;
        bool rejected;
    };
    const std::vector<Planted> planted{
        {0, 0, Rgb{200, 20, 20}, true},                   // a corner in red
        {10, 10, Rgb{teal.r, teal.g + 4, teal.b}, true},  // four levels off
        {11, 10, Rgb{teal.r, teal.g + 3, teal.b}, false}, // three: near enough
        {rimX, rimY, rimOther, false},                    // the rim, the other way
        {fullCoverage % scene::width, fullCoverage / scene::width, teal, true}, // a stroke gone
    };
    for (const auto& p : planted) {
        seen.pixels[(static_cast<size_t>(p.y) * static_cast<size_t>(scene::width)) +
                    static_cast<size_t>(p.x)] = p.colour;
    }
    // What the verdict says, pixel by pixel, and what the picture marks.
    const std::string verdict = expected.compare(seen);
    std::vector<std::pair<int, int>> rejected;
    for (const auto& p : planted) {
        if (p.rejected) {
            rejected.emplace_back(p.x, p.y);
            EXPECT_NE(verdict.find("(" + std::to_string(p.x) + "," + std::to_string(p.y) + ") is"),
                      std::string::npos)
                << verdict;
        }
    }
    EXPECT_NE(verdict.find(std::to_string(rejected.size()) + " pixels differ"), std::string::npos)
        << verdict;

    Evidence& e = Evidence::current();
    e.keepComparison(expected, seen);
    const Image difference = readPng(e.runFolder() / "difference.png");
    ASSERT_EQ(difference.pixels.size(), seen.pixels.size());
    std::vector<std::pair<int, int>> marked;
    for (int y = 0; y < difference.height; ++y) {
        for (int x = 0; x < difference.width; ++x) {
            if (difference.at(x, y) == Rgb{255, 0, 0}) {
                marked.emplace_back(x, y);
            }
        }
    }
    std::sort(rejected.begin(), rejected.end(), [](const auto& a, const auto& b) {
        return std::tie(a.second, a.first) < std::tie(b.second, b.first);
    });
    EXPECT_EQ(marked, rejected);
    // The expected frame, from the same expectation: the rim the mean of its two colours.
    const Image want = readPng(e.runFolder() / "expected.png");
    ASSERT_EQ(want.pixels.size(), seen.pixels.size());
    EXPECT_EQ(want.at(0, 0), teal);
    EXPECT_EQ(want.at(fullCoverage % scene::width, fullCoverage / scene::width),
              scene::greeting.colour);
    const Rgb one = expected.at(rimX, rimY).colours()[0];
    EXPECT_EQ(want.at(rimX, rimY),
              (Rgb{(one.r + rimOther.r) / 2, (one.g + rimOther.g) / 2, (one.b + rimOther.b) / 2}));
}

// XML's text for `s`.
std::string xmlText(const std::string& s)
{
    std::string out;
    for (const char c : s) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// What headless Chromium showed of a page (page_report.py): each image's
// naturalWidth by its file's name, and the page's text.
struct PageSeen {
    std::map<std::string, int> images;
    std::string text;
    std::string report;
};

PageSeen openPage(const std::filesystem::path& page, const std::filesystem::path& screenshot)
{
    Child browser({PAGE_REPORT, CHROMIUM_BIN, page.string(), screenshot.string()}, ".", {});
    const Result r = browser.wait(std::chrono::seconds(120));
    PageSeen seen;
    seen.report = r.out + r.err;
    EXPECT_EQ(r.status, 0) << seen.report;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line) && line != "text";) {
        std::istringstream fields(line);
        std::string word;
        std::string src;
        int width = 0;
        fields >> word >> width >> src;
        seen.images[std::filesystem::path(src).filename().string()] = width;
    }
    seen.text.assign(std::istreambuf_iterator<char>(lines), std::istreambuf_iterator<char>());
    return seen;
}

// The run's page over its failures (checks/results.py), written over a
// planted case whose frame differs from the expected one as the run writes it,
// into a build tree that is then copied elsewhere, and opened there in
// headless Chromium: the three pictures load, and it shows the case's output
// and the command that runs it again alone. With a picture gone, that one
// does not load.
// NOLINTNEXTLINE(readability-function-cognitive-complexity)
TEST(FailuresPage, ShowsThePicturesTheOutputAndTheCommand)
{
    const std::string name = "evidence.Planted.DiffersFromTheExpectedFrame";
    const Result planted = runPlanted("DiffersFromTheExpectedFrame");
    const auto kept = keptUnder() / name;
    ASSERT_TRUE(std::filesystem::exists(kept / "run-1" / "difference.png")) << planted.out;
    const std::string intro = "To run it again alone: ";
    const auto at = planted.out.rfind(intro);
    ASSERT_NE(at, std::string::npos) << planted.out;
    const std::string rerun =
        planted.out.substr(at + intro.size(), planted.out.find('\n', at) - at - intro.size());

    // The run's tree: the suite's results, its kept folder, the page.
    const auto here = Evidence::current().runFolderMade();
    const auto tree = here / "build";
    const auto moved = tree / "asan" / "tests" / "failed" / name;
    std::filesystem::create_directories(moved.parent_path());
    std::filesystem::rename(kept, moved);
    std::string output = planted.out;
    for (auto from = output.find(kept.string()); from != std::string::npos;
         from = output.find(kept.string(), from)) {
        output.replace(from, kept.string().size(), moved.string());
        from += moved.string().size();
    }
    std::filesystem::create_directories(tree / "logs");
    std::ofstream(tree / "logs" / "asan.cases.xml")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuite name=\"asan\" tests=\"1\" "
           "failures=\"1\">\n<testcase name=\""
        << name << "\" status=\"fail\"><failure message=\"Failed\"/><system-out>" << xmlText(output)
        << "</system-out></testcase>\n</testsuite>\n";
    const Result wrote = Child({RESULTS_PY, "--page", (tree / "logs" / "asan.cases.xml").string(),
                                (tree / "failures.html").string()},
                               ".", {"PYTHONDONTWRITEBYTECODE=1"})
                             .wait(std::chrono::seconds(60));
    ASSERT_EQ(wrote.status, 0) << wrote.out << wrote.err;
    // Copied elsewhere, the original gone: only links relative to the page work.
    const auto copy = here / "copy" / "build";
    std::filesystem::create_directories(copy.parent_path());
    std::filesystem::copy(tree, copy, std::filesystem::copy_options::recursive);
    std::filesystem::remove_all(tree);

    const PageSeen seen = openPage(copy / "failures.html", here / "page.png");
    for (const char* picture : {"frame.png", "expected.png", "difference.png"}) {
        const auto found = seen.images.find(picture);
        ASSERT_NE(found, seen.images.end()) << picture << " is not on the page: " << seen.report;
        EXPECT_EQ(found->second, scene::width) << picture << " did not load: " << seen.report;
    }
    EXPECT_NE(seen.text.find("planted frame: (40,40) is 200,20,20"), std::string::npos)
        << seen.report;
    EXPECT_NE(seen.text.find("what the planted program wrote"), std::string::npos) << seen.report;
    EXPECT_NE(seen.text.find(rerun), std::string::npos)
        << rerun << " is not on the page: " << seen.report;

    std::filesystem::remove(copy / "asan" / "tests" / "failed" / name / "run-1" / "difference.png");
    const PageSeen without = openPage(copy / "failures.html", here / "page-without.png");
    EXPECT_EQ(without.images.count("difference.png"), 1U) << without.report;
    EXPECT_EQ(
        without.images.count("difference.png") == 1 ? without.images.at("difference.png") : -1, 0)
        << "a picture that is not there loaded: " << without.report;
}

TEST(ShellCommand, ReadsBackAsTheArguments)
{
    const std::vector<std::string> argv{"plain", "", "two words", "it's", "$HOME", "a\"b\\c", "*"};
    EXPECT_EQ(words(shellCommand(argv)), argv);
}

} // namespace
