// Planted cases for evidence_test.cpp, which runs them one at a time: each
// keeps the same things, and fails, throws, passes or hangs until it is
// killed; and one whose frame differs from the expected one, for the failures
// page's test (failures_page_test.py).

#include "harness.h"
#include "scene.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

using namespace harness;

namespace
{

[[maybe_unused]] const bool keepsEvidence = keepEvidenceOfFailures("evidence");

// Some text outside any run, a server's log, two runs, an image, a file, a
// file not there, and the output of a program that is still running.
void keepSome(Child* running = nullptr)
{
    Evidence& e = Evidence::current();
    e.keepText("case.txt", "before any run\n");
    Child server({"/bin/sh", "-c", "echo listening; echo warned >&2"}, ".", {}, {}, Output::discard,
                 e.logFile("server.log"));
    server.wait(std::chrono::seconds(10));
    e.beginRun();
    e.keepText("said.txt", "first\n");
    e.beginRun();
    e.keepText("said.txt", "second\n");
    e.keepImage("frame.png", Image{2, 1, {Rgb{0, 128, 128}, Rgb{255, 255, 255}}});
    e.keepFile(PLANTED_SOURCE, "source.cpp");
    e.keepFile(keptUnder() / "no-such-file", "missing.txt");
    if (running != nullptr) {
        const auto folder = e.runFolderMade();
        running->copyOutputTo(folder / "stdout.txt", folder / "stderr.txt");
        // Until it has said both.
        while (running->outSoFar().find("out\n") == std::string::npos) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        running->exited();
    }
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

// As a case CTest stops for taking too long: killed while its program runs.
TEST(Planted, Hangs)
{
    // It writes a line on each of its outputs, then hangs too.
    Child program({"/bin/sh", "-c", "echo err >&2; echo out; exec sleep 60"}, ".", {});
    keepSome(&program);
    std::this_thread::sleep_for(std::chrono::minutes(10));
}

// A frame as expected but for a square of the wrong colour, compared and kept
// as the end-to-end cases keep theirs.
TEST(Planted, DiffersFromTheExpectedFrame)
{
    const ExpectedFrame expected(FONT_SANS);
    Image seen{scene::width, scene::height, {}};
    for (int y = 0; y < scene::height; ++y) {
        for (int x = 0; x < scene::width; ++x) {
            const bool square = x >= 40 && x < 80 && y >= 40 && y < 80;
            seen.pixels.push_back(square ? Rgb{200, 20, 20} : expected.at(x, y).colours()[0]);
        }
    }
    Evidence& e = Evidence::current();
    e.beginRun();
    e.keepText("stdout.txt", "what the planted program wrote\n");
    e.keepImage("frame.png", seen);
    e.keepComparison(expected, seen);
    ADD_FAILURE() << "planted frame: " << expected.compare(seen);
}

} // namespace
