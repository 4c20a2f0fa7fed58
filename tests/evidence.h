// What a case saw, kept where a reader can open it when the case fails: each
// case gets a folder of its own under the build tree (EVIDENCE_DIR), filled as
// the case runs the program (its output and the platform's logs are written
// there as they come, so that a case CTest kills for taking too long leaves
// them too) and removed when the case passes. A case prints the folder and a
// command that runs it again alone, as it ran, when it first keeps something
// and again when it fails.
#ifndef SIMPLE_GRAPHICS_TESTS_EVIDENCE_H
#define SIMPLE_GRAPHICS_TESTS_EVIDENCE_H

#include "process.h"
#include "watch.h"

#include <filesystem>
#include <string>
#include <vector>

namespace harness
{

class Evidence
{
  public:
    // The running case's; it keeps nothing outside a case, or in a test
    // program that never called keepEvidenceOfFailures().
    static Evidence& current();

    // What is kept next belongs to a new run of the program, and goes into a
    // folder of its own in the case's: run-1, run-2, ...
    void beginRun();
    void keepText(const std::string& name, const std::string& text);
    // A copy of `file`, if there is one.
    void keepFile(const std::filesystem::path& file, const std::string& name);
    // The image as a PNG (SDL2_image's).
    void keepImage(const std::string& name, const Image& image);
    // Beside a frame that differs from the expected one, both drawn from what
    // `expected` holds each pixel to (ExpectedFrame::at): expected.png, the
    // frame a correct run shows (where either of two colours is right, at the
    // disc's rim, their mean), and difference.png, the seen frame dimmed with
    // each pixel that the comparison rejects in red.
    void keepComparison(const ExpectedFrame& expected, const Image& seen);

    // The folder the next run's will be (empty outside a case), for a
    // program that is told where to write before the run begins.
    std::filesystem::path nextRunFolder() const;
    // The run's folder, made; empty outside a case.
    std::filesystem::path runFolderMade();
    // Where a process of the platform's that outlives one run (a display
    // server, a window manager) writes its log as it goes, in the case's
    // folder; empty outside a case.
    std::filesystem::path logFile(const std::string& name);

    // The case's folder, and where what is kept now goes.
    const std::filesystem::path& caseFolder() const
    {
        return case_;
    }
    std::filesystem::path runFolder() const;

    // Called as each case starts (its folder, and the command that runs it
    // again) and ends.
    void start(const std::filesystem::path& folder, const std::string& rerun = {});
    void stop();

  private:
    std::filesystem::path place(const std::string& name);
    void made(const std::filesystem::path& folder);
    std::filesystem::path case_; // empty: nothing is kept
    std::string rerun_;          // the command that runs the case again alone
    bool announced_ = false;
    int run_ = 0;
};

// Writes `image` to `file` as a PNG (SDL2_image's); returns what went wrong,
// empty when nothing did.
std::string savePng(const Image& image, const std::filesystem::path& file);

// Begins a new run of the running case's for `child`, whose output goes into
// the run's folder (stdout.txt, stderr.txt) as it is read; returns that
// folder, empty outside a case.
std::filesystem::path keepRunOf(Child& child);

// The folder that holds the cases' folders, and the build tree the cases
// belong to.
std::filesystem::path keptUnder();
std::filesystem::path buildTree();

// A command line as a POSIX shell reads it back, each argument quoted where it
// needs to be.
std::string shellCommand(const std::vector<std::string>& argv);

// The regular expression that picks the case CTest names `name` alone out of its tests.
std::string onlyTestPattern(const std::string& name);

// The command that runs the case CTest names `name` alone, as this run of it
// ran: with the test preset CTest ran it from (SIMPLE_GRAPHICS_TEST_PRESET,
// which the presets set, with its sanitizer options), or in the build tree.
std::string rerunCommand(const std::string& name);

// Makes each case of this test program, whose tests CTest names
// "<prefix>.<suite>.<case>" (or "<suite>.<case>" for an empty prefix), keep
// what it saw while it runs, and, when it fails, print where that is and how
// to run it again.
bool keepEvidenceOfFailures(const char* prefix) noexcept;

} // namespace harness

#endif
