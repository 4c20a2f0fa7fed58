// End-to-end tests of the shipped binary: its window and frame as the X server
// sees them, how long the frame stays up, its output bytes and exit status.
// The same cases run against the Linux build and, under Wine, against the
// Windows package (see Target).

#include "harness.h"

#include <gtest/gtest.h>

using namespace harness;
using namespace std::chrono_literals;

namespace
{

// What the screen must show of the 3000 ms hold. The watcher's figure never
// exceeds the real time on screen; it falls short by however late the watcher
// saw the frame come and go, a few milliseconds on an idle machine, hundreds on
// a busy one. So a figure under the bar is taken again, a few times at most,
// and one figure at the bar proves the hold. A hold of 2800 ms can never reach
// it. The exact hold is proven by the call-recording tests.
constexpr auto holdBar = 2900ms;
constexpr int holdRetakes = 4;

struct GoodCase {
    const char* name;
    const char* font;
    std::vector<std::string> args;
    bool longestArgument = false; // and one more, as long as the platform passes on
};

void PrintTo(const GoodCase& c, std::ostream* os)
{
    *os << c.name;
}

class GoodRun : public ::testing::TestWithParam<GoodCase>
{
};

TEST_P(GoodRun, ShowsTheFrameForThreeSecondsAndExitsQuietly)
{
    const GoodCase& c = GetParam();
    Xvfb xvfb;
    TempDir dir;
    const Target target(dir.path());
    target.stageFont(c.font);
    XConn x(xvfb.display());

    std::vector<std::string> args = c.args;
    if (c.longestArgument)
        args.emplace_back(target.longestArgument(), 'x');
    auto watchOneRun = [&] { return target.watch(x, xvfb.display(), args); };
    const Watch w = watchOneRun();

    ASSERT_TRUE(w.windowSeen);
    EXPECT_EQ(w.viewableWindows, 1);
    EXPECT_EQ(w.wmName, "Simple Graphics");
    EXPECT_EQ(w.netWmName, "Simple Graphics");
    EXPECT_EQ(w.x, 100);
    EXPECT_EQ(w.y, 100);
    EXPECT_EQ(w.width, 640);
    EXPECT_EQ(w.height, 640);

    ASSERT_TRUE(w.frame.has_value()) << "no teal frame was ever shown";
    const ExpectedFrame expected(c.font);
    ASSERT_GT(expected.opaqueCount, 0);
    ASSERT_GT(expected.partialCount, 0);
    EXPECT_EQ(expected.compare(*w.frame), "")
        << "greeting expected at (" << expected.textX << "," << expected.textY << ") size "
        << expected.textW << " x " << expected.textH;
    EXPECT_EQ(w.changedGrabs, 0) << "the frame changed while it was held: " << w.firstChange;
    EXPECT_EQ(w.result.status, 0);
    EXPECT_EQ(w.result.out, "");

    std::string figures = std::to_string(w.heldAtLeast.count());
    auto held = w.heldAtLeast;
    for (int k = 0; k < holdRetakes && held < holdBar; ++k) {
        const Watch again = watchOneRun();
        ASSERT_EQ(again.result.status, 0);
        figures += ", " + std::to_string(again.heldAtLeast.count());
        held = std::max(held, again.heldAtLeast);
    }
    EXPECT_GE(held, holdBar) << "held at least " << figures << " ms";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GoodRun,
    ::testing::Values(GoodCase{"DejaVuSans", FONT_SANS, {}},
                      // A second font, so that a placement which fits only one fails.
                      GoodCase{"DejaVuSerif", FONT_SERIF, {}},
                      GoodCase{"Options", FONT_SANS, {"--help", "-v", "--width=10", "-"}},
                      GoodCase{"EmptyArgument", FONT_SANS, {""}},
                      GoodCase{"LongArgument", FONT_SANS, {}, true},
                      GoodCase{"NotUtf8", FONT_SANS, {"\xff\xfe\x80", "caf\xe9"}}),
    [](const auto& tp) { return std::string(tp.param.name); });

TEST(Failure, MediaLibraryCannotStart)
{
    Xvfb xvfb;
    TempDir dir;
    const Target target(dir.path());
    target.stageFont(FONT_SANS);
    XConn x(xvfb.display());
    const Watch w = target.watch(x, xvfb.display(), {}, {"SDL_VIDEODRIVER=no-such-driver"});

    EXPECT_FALSE(w.windowSeen);
    EXPECT_EQ(w.result.status, 1);
    const std::string message = " Failed to initialize SDL : ";
    if (!target.windows()) {
        EXPECT_EQ(w.result.out, message + sdlErrorForMissingDriver("no-such-driver") + "\n");
        return;
    }
    // The package's SDL is not the one this test can ask; its text names the driver.
    ASSERT_EQ(w.result.out.rfind(message, 0), 0u) << w.result.out;
    const std::string error = w.result.out.substr(message.size());
    EXPECT_NE(error.find("no-such-driver"), std::string::npos) << error;
    ASSERT_GE(error.size(), 2u);
    EXPECT_EQ(error.substr(error.size() - 2), "\r\n");
    EXPECT_EQ(error.find_first_of("\r\n"), error.size() - 2) << "one line only";
}

// A missing font, and files at its path that are no usable font: the window
// has been painted into, but no frame is ever presented.
struct FontCase {
    const char* name;
    std::function<void(const std::filesystem::path&)> make; // nothing: no file at all
};

void PrintTo(const FontCase& c, std::ostream* os)
{
    *os << c.name;
}

class NoFont : public ::testing::TestWithParam<FontCase>
{
};

TEST_P(NoFont, IsReportedAndEndsWithStatusOne)
{
    Xvfb xvfb;
    TempDir dir;
    const Target target(dir.path());
    if (GetParam().make) {
        std::filesystem::create_directories(target.fontFile().parent_path());
        GetParam().make(target.fontFile());
    }
    XConn x(xvfb.display());
    const Watch w = target.watch(x, xvfb.display());

    EXPECT_FALSE(w.frame.has_value());
    EXPECT_EQ(w.result.out, "Error: No Font" + target.lineEnd());
    EXPECT_EQ(w.result.status, 1);
}

std::vector<FontCase> fontCases()
{
    std::vector<FontCase> cases{{"Missing", nullptr}};
    for (const auto& bad : unusableFonts())
        cases.push_back({bad.name, bad.make});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Cases, NoFont, ::testing::ValuesIn(fontCases()),
                         [](const auto& tp) { return std::string(tp.param.name); });

} // namespace
