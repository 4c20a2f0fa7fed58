// Planted cases for evidence_test.cpp, which runs them one at a time: each
// keeps the same things, and fails, throws or passes.

#include "evidence.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace harness;

namespace
{

[[maybe_unused]] const bool keepsEvidence = keepEvidenceOfFailures("evidence");

// Some text outside any run, two runs, an image, a file and a file not there.
void keepSome()
{
    Evidence& e = Evidence::current();
    e.keepText("case.txt", "before any run\n");
    e.beginRun();
    e.keepText("said.txt", "first\n");
    e.beginRun();
    e.keepText("said.txt", "second\n");
    e.keepImage("frame.ppm", Image{2, 1, {Rgb{0, 128, 128}, Rgb{255, 255, 255}}});
    e.keepFile(PLANTED_SOURCE, "source.cpp");
    e.keepFile(keptUnder() / "no-such-file", "missing.txt");
}

TEST(Planted, Fails)
{
    keepSome();
    ADD_FAILURE() << "planted failure";
}

TEST(Planted, Throws)
{
    keepSome();
    throw std::runtime_error("planted exception");
}

TEST(Planted, Passes)
{
    keepSome();
}

} // namespace
