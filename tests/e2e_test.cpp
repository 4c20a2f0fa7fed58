// End-to-end tests of the shipped binary: its window and frame as the X server
// sees them, how long the frame stays up, its output bytes and exit status.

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
    stageFont(dir.path(), c.font);
    XConn x(xvfb.display());

    std::vector<std::string> argv{programPath()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    auto watchOneRun = [&] {
        Child child(argv, dir.path(), baseEnv(xvfb.display()));
        return watchRun(x, child, 20s);
    };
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
    EXPECT_EQ(w.changedGrabs, 0) << "the frame changed while it was held";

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

const std::string longArgument(100000, 'x');

INSTANTIATE_TEST_SUITE_P(
    Cases, GoodRun,
    ::testing::Values(GoodCase{"DejaVuSans", FONT_SANS, {}},
                      // A second font, so that a placement which fits only one fails.
                      GoodCase{"DejaVuSerif", FONT_SERIF, {}},
                      GoodCase{"Options", FONT_SANS, {"--help", "-v", "--width=10", "-"}},
                      GoodCase{"EmptyArgument", FONT_SANS, {""}},
                      GoodCase{"LongArgument", FONT_SANS, {longArgument}},
                      GoodCase{"NotUtf8", FONT_SANS, {"\xff\xfe\x80", "caf\xe9"}}),
    [](const auto& tp) { return std::string(tp.param.name); });

TEST(Failure, MediaLibraryCannotStart)
{
    Xvfb xvfb;
    TempDir dir;
    stageFont(dir.path(), FONT_SANS);
    XConn x(xvfb.display());
    Child child({programPath()}, dir.path(),
                baseEnv(xvfb.display(), {"SDL_VIDEODRIVER=no-such-driver"}));
    const Watch w = watchRun(x, child, 20s);

    EXPECT_FALSE(w.windowSeen);
    EXPECT_EQ(w.result.out,
              " Failed to initialize SDL : " + sdlErrorForMissingDriver("no-such-driver") + "\n");
    EXPECT_EQ(w.result.status, 1);
}

TEST(Failure, NoFontAtThePath)
{
    Xvfb xvfb;
    TempDir dir; // nothing staged
    XConn x(xvfb.display());
    Child child({programPath()}, dir.path(), baseEnv(xvfb.display()));
    const Watch w = watchRun(x, child, 20s);

    EXPECT_FALSE(w.frame.has_value());
    EXPECT_EQ(w.result.out, "Error: No Font\n");
    EXPECT_EQ(w.result.status, 1);
}

} // namespace
