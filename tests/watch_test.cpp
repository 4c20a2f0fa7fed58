// The judge of a run (harness.h), fed looks such as any platform's watcher
// could have made: the hold's two bounds, what counts as a change while the
// frame was up, and which clicks and keys count as given during the hold.

#include "harness.h"
#include "scene.h"

#include <gtest/gtest.h>

using namespace harness;
using std::chrono::milliseconds;

namespace
{

// A time, `ms` after an arbitrary start.
Clock::time_point at(int ms)
{
    return Clock::time_point{} + milliseconds(ms);
}

// A small frame: the background with one pixel of the greeting, and the same with that
// pixel gone.
Image frame()
{
    Image img{3, 3, std::vector<Rgb>(9, scene::background)};
    img.pixels[4] = scene::greeting.colour;
    return img;
}

Image without()
{
    return Image{3, 3, std::vector<Rgb>(9, scene::background)};
}

TEST(Judge, BoundsTheHoldByTheLooksAroundIt)
{
    Judge judge;
    judge.notYet(at(0));
    judge.notYet(at(40));
    judge.shown(at(100), frame());
    judge.look(at(1000), at(1010), frame());
    judge.look(at(3050), at(3060), frame());
    judge.look(at(3100), at(3130), without());
    judge.look(at(3150), at(3160), without());
    judge.ended(at(3200));
    const Watch& w = judge.watch();
    // From the first look back that showed it to the last one asked for that
    // still did; and from the last look asked for without it to the first
    // back without it.
    EXPECT_EQ(w.heldAtLeast, milliseconds(2950));
    EXPECT_EQ(w.heldAtMost, milliseconds(3090));
    EXPECT_EQ(w.changedGrabs, 0);
}

TEST(Judge, UntilTheProgramEndedWhereTheFrameNeverWent)
{
    Judge judge;
    judge.notYet(at(0));
    judge.shown(at(100), frame());
    judge.look(at(3000), at(3001), frame());
    judge.ended(at(3300));
    EXPECT_EQ(judge.watch().heldAtMost, milliseconds(3300));
}

TEST(Judge, CountsAChangeOnlyOnceTheFrameCameBack)
{
    Judge judge;
    judge.notYet(at(0));
    judge.shown(at(100), frame());
    judge.look(at(500), at(501), without());
    judge.look(at(600), at(601), without());
    judge.look(at(700), at(701), frame());
    judge.look(at(3100), at(3101), without()); // the program letting go
    judge.ended(at(3200));
    const Watch& w = judge.watch();
    EXPECT_EQ(w.changedGrabs, 2);
    EXPECT_NE(w.firstChange.find("(1,1) became 0,128,128"), std::string::npos) << w.firstChange;
    EXPECT_EQ(w.heldAtLeast, milliseconds(600));
}

TEST(Judge, ReadsALookAtThePartOfTheWindowItShows)
{
    Judge judge;
    judge.notYet(at(0));
    judge.shown(at(100), frame());
    // One pixel at (1, 1), then one at (0, 0): the first the greeting's, the second the background.
    judge.look(at(200), at(201), Image{1, 1, {scene::greeting.colour}}, 1, 1);
    judge.look(at(300), at(301), Image{1, 1, {scene::background}}, 0, 0);
    judge.look(at(400), at(401), Image{1, 1, {scene::background}}, 1, 1);
    judge.ended(at(500));
    EXPECT_EQ(judge.watch().heldAtLeast, milliseconds(200));
    EXPECT_EQ(judge.watch().changedGrabs, 0);
}

TEST(Judge, CountsOnlyTheInputsGivenWhileTheFrameWasUp)
{
    Judge judge;
    judge.notYet(at(0));
    judge.inputSent(at(50)); // before the frame showed
    judge.shown(at(100), frame());
    judge.inputSent(at(100));
    judge.inputSent(at(2000));
    judge.look(at(3000), at(3001), frame());
    judge.inputSent(at(3050)); // after its last sight
    judge.look(at(3100), at(3101), without());
    judge.ended(at(3200));
    EXPECT_EQ(judge.watch().inputsSent, 4);
    EXPECT_EQ(judge.watch().inputsDuringHold, 2);
}

TEST(Judge, SeesNoHoldWithoutAFrame)
{
    Judge judge;
    judge.notYet(at(0));
    judge.inputSent(at(10));
    judge.look(at(20), at(21), frame());
    judge.ended(at(3000));
    const Watch& w = judge.watch();
    EXPECT_FALSE(w.frame.has_value());
    EXPECT_EQ(w.heldAtLeast, milliseconds(0));
    EXPECT_EQ(w.heldAtMost, milliseconds(0));
    EXPECT_EQ(w.inputsDuringHold, 0);
}

TEST(LooksPresented, AtTheFourCornersAlone)
{
    EXPECT_TRUE(looksPresented(frame()));
    Image corner = frame();
    corner.pixels[8] = scene::greeting.colour;
    EXPECT_FALSE(looksPresented(corner));
    EXPECT_FALSE(looksPresented(Image{}));
}

} // namespace
