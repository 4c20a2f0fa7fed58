// End-to-end tests of the shipped binary: its window and frame as the window
// system sees them, how long the frame stays up, its output bytes and exit
// status. The same cases run on every platform through its Target (harness.h):
// the Linux build on X11, the Windows package under Wine, and so on.

#include "harness.h"
#include "scene.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <iterator>

using namespace harness;
using namespace std::chrono_literals;

namespace
{

// What the screen must show of the hold: a little less than the whole of it
// (scene::holdMs less scene::holdSlackMs). The watcher's figure never exceeds
// the real time on screen; it falls short by however late the watcher saw the
// frame come and go, a few milliseconds on an idle machine, hundreds on a
// busy one. It also knows how long the frame can have been up at most. A
// figure at the bar proves the hold; one whose upper bound is under the bar
// proves it short; anything between is taken again, for two minutes at most,
// since a busy machine lets one through now and then. The screen shows the
// hold and the program's letting go, so a hold short by more than the slack
// passes where letting go makes up the rest (Wine or a browser on a loaded
// machine); the exact hold is proven by the call-recording tests.
constexpr auto bar = std::chrono::milliseconds(scene::holdMs - scene::holdSlackMs);
constexpr auto retakesFor = std::chrono::minutes(2);

// The takes of one case's run: a take the platform under the program
// spoiled (Watch::platformFailure) is taken again (harness.h); and (GoodRun)
// a run is taken again while the hold is undecided.
class Takes
{
  public:
    Takes(Target& target, Launch run) : target_(&target), run_(std::move(run)) {}

    Launch& run()
    {
        return run_;
    }
    // The next take the platform did not spoil, or the last one it spoiled,
    // a failure of the case's.
    Watch next()
    {
        return retakes_.next([this] { return target_->watch(run_); });
    }

  private:
    Target* target_;
    Launch run_;
    Retakes retakes_;
};

struct GoodCase {
    const char* name = nullptr;
    const char* font = nullptr;
    std::vector<std::string> args;
    bool longestArgument = false; // and one more, as long as the platform passes on
    bool userDuringHold = false;  // a close request, a click and keys during the hold
    // The font the package ships instead of `font`, from which it was made:
    // the greeting must come out the same.
    bool packagedFont = false;
};

void PrintTo(const GoodCase& c, std::ostream* os)
{
    *os << c.name;
}

// A case of a target either runs or is left out of its table, where the
// target's Abilities say it cannot run there; a skipped case would read as
// not run and pass the suite, so it fails, as CTest then sees.
template <typename Param> class TargetCase : public ::testing::TestWithParam<Param>
{
  protected:
    void TearDown() override
    {
        if (::testing::Test::IsSkipped()) {
            ADD_FAILURE() << "the case was skipped; one that cannot run on a target is left out "
                             "of its table by the target's Abilities (harness.h)";
        }
    }
};

class GoodRun : public TargetCase<GoodCase>
{
};

// Most of the figure is the branches inside gtest's EXPECT and ASSERT macros.
// NOLINTNEXTLINE(readability-function-cognitive-complexity)
TEST_P(GoodRun, ShowsTheFrameForThreeSecondsAndExitsQuietly)
{
    const GoodCase& c = GetParam();
    TempDir dir;
    const auto target = makeTarget(dir.path());
    if (!c.packagedFont) {
        stageFont(c.font, target->fontPath());
    }

    Takes takes(*target, {c.args, {}, c.userDuringHold, c.packagedFont});
    if (c.longestArgument) {
        takes.run().args.emplace_back(abilities().longestArgument, 'x');
    }
    const Watch w = takes.next();

    // What the program said is the likeliest reason for what it did not show.
    const std::string said = "; it wrote \"" + w.result.out + "\" and ended with status " +
                             std::to_string(w.result.status);
    ASSERT_TRUE(w.windowSeen) << "no window was ever shown" << said;
    if (abilities().countsWindows) {
        EXPECT_EQ(w.shownWindows, 1);
    }
    ASSERT_FALSE(w.names.empty());
    for (const auto& name : w.names) {
        EXPECT_EQ(name, scene::title);
    }
    // Where the window system places windows itself, the program cannot ask.
    if (abilities().placesWindowAsAsked) {
        EXPECT_EQ(w.position, std::make_pair(scene::x, scene::y));
    }
    EXPECT_EQ(w.width, scene::width);
    EXPECT_EQ(w.height, scene::height);

    ASSERT_TRUE(w.frame.has_value()) << "no teal frame was ever shown" << said;
    const ExpectedFrame expected(c.font);
    ASSERT_GT(expected.opaqueCount, 0);
    ASSERT_GT(expected.partialCount, 0);
    // The check takes no heed of the ASSERT_TRUE above returning when it fails.
    // NOLINTNEXTLINE(bugprone-unchecked-optional-access)
    const std::string differs = expected.compare(*w.frame);
    EXPECT_EQ(differs, "") << "greeting expected at (" << expected.textX << "," << expected.textY
                           << ") size " << expected.textW << " x " << expected.textH;
    if (!differs.empty()) {
        // NOLINTNEXTLINE(bugprone-unchecked-optional-access)
        Evidence::current().keepComparison(expected, *w.frame);
    }
    EXPECT_EQ(w.changedGrabs, 0) << "the frame changed while it was held: " << w.firstChange;
    // Only clicks and keys the window had while its frame was still up show
    // that the program ignores them; without any, the case proves nothing.
    if (c.userDuringHold) {
        EXPECT_GT(w.inputsDuringHold, 0)
            << "no click or key reached the window while its frame was up (" << w.inputsSent
            << " reached it in all): the case could not tell whether the program ignores them";
    }
    EXPECT_EQ(w.result.status, 0);
    EXPECT_EQ(w.result.out, "");

    // Each take's figure is printed as it ends, so that a case stopped for
    // taking too long still shows them.
    std::string figures;
    auto figure = [&figures](const Watch& v) {
        const std::string f =
            std::to_string(v.heldAtLeast.count()) + "-" + std::to_string(v.heldAtMost.count());
        figures += (figures.empty() ? "" : ", ") + f;
        std::cout << "take held (at least-at most) " << f << " ms" << std::endl;
    };
    figure(w);
    auto held = w.heldAtLeast;
    const auto until = Clock::now() + retakesFor;
    for (auto most = w.heldAtMost; held < bar && most >= bar && Clock::now() < until;) {
        const Watch again = takes.next();
        figure(again);
        ASSERT_EQ(again.result.status, 0);
        held = std::max(held, again.heldAtLeast);
        most = again.heldAtMost;
    }
    EXPECT_GE(held.count(), bar.count()) << "held (at least-at most) " << figures << " ms";
}

// The cases this target can run: those that pass arguments, act as the user
// during the hold or use a packaged font only where the platform lets a test
// do that.
std::vector<GoodCase> goodCases()
{
    const std::vector<GoodCase> all{
        GoodCase{"DejaVuSans", FONT_SANS, {}},
        // A second font, so that a placement which fits only one fails.
        GoodCase{"DejaVuSerif", FONT_SERIF, {}},
        GoodCase{"Options", FONT_SANS, {"--help", "-v", "--width=10", "-"}},
        GoodCase{"EmptyArgument", FONT_SANS, {""}},
        GoodCase{"LongArgument", FONT_SANS, {}, true},
        GoodCase{"NotUtf8", FONT_SANS, {"\xff\xfe\x80", "caf\xe9"}},
        GoodCase{"UserDuringHold", FONT_SANS, {}, false, true},
        GoodCase{"PackagedFont", FONT_SANS, {}, false, false, true},
    };
    std::vector<GoodCase> cases;
    std::copy_if(all.begin(), all.end(), std::back_inserter(cases), [](const GoodCase& c) {
        return (abilities().arguments || (c.args.empty() && !c.longestArgument)) &&
               (abilities().userDuringHold || !c.userDuringHold) &&
               (abilities().packagedFont || !c.packagedFont);
    });
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Cases, GoodRun, ::testing::ValuesIn(goodCases()),
                         [](const auto& tp) { return std::string(tp.param.name); });

// SDL failing to start, where a test can choose the program's video driver.
class StartFailure : public TargetCase<std::string>
{
};
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(StartFailure);

TEST_P(StartFailure, IsReportedAndEndsWithStatusOne)
{
    TempDir dir;
    const auto target = makeTarget(dir.path());
    stageFont(FONT_SANS, target->fontPath());
    const Watch w = Takes(*target, {{}, {"SDL_VIDEODRIVER=" + GetParam()}}).next();

    EXPECT_FALSE(w.windowSeen);
    EXPECT_EQ(w.result.out, scene::initFailure + abilities().missingDriverError(GetParam()) +
                                abilities().lineEnd);
    EXPECT_EQ(w.result.status, 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, StartFailure,
                         ::testing::ValuesIn(abilities().environment
                                                 ? std::vector<std::string>{"no-such-driver"}
                                                 : std::vector<std::string>{}),
                         [](const auto&) { return std::string("MissingDriver"); });

// A missing font, and files at its path that are no usable font: the window
// has been painted into, but no frame is ever presented.
struct FontCase {
    const char* name = nullptr;
    std::function<void(const std::filesystem::path&)> make; // nothing: no file at all
};

void PrintTo(const FontCase& c, std::ostream* os)
{
    *os << c.name;
}

class NoFont : public TargetCase<FontCase>
{
};

TEST_P(NoFont, IsReportedAndEndsWithStatusOne)
{
    TempDir dir;
    const auto target = makeTarget(dir.path());
    if (GetParam().make) {
        std::filesystem::create_directories(target->fontPath().parent_path());
        GetParam().make(target->fontPath());
    }
    const Watch w = Takes(*target, {}).next();

    EXPECT_FALSE(w.frame.has_value());
    EXPECT_EQ(w.result.out, scene::noFont + std::string(abilities().lineEnd));
    EXPECT_EQ(w.result.status, 1);
}

std::vector<FontCase> fontCases()
{
    std::vector<FontCase> cases{{"Missing", nullptr}};
    const auto& bad = unusableFonts();
    auto asCase = [](const UnusableFont& f) { return FontCase{f.name, f.make}; };
    std::transform(bad.begin(), bad.end(), std::back_inserter(cases), asCase);
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Cases, NoFont, ::testing::ValuesIn(fontCases()),
                         [](const auto& tp) { return std::string(tp.param.name); });

} // namespace
