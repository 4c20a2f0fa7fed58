// What a case saw, kept where a reader can open it when the case fails: each
// case gets a folder of its own under the build tree (EVIDENCE_DIR), filled as
// the case runs the program (so that a case CTest kills for taking too long
// leaves it too) and removed when the case passes. A failing case prints the
// folder and a command that runs it again alone.
#ifndef SIMPLE_GRAPHICS_TESTS_EVIDENCE_H
#define SIMPLE_GRAPHICS_TESTS_EVIDENCE_H

#include "frame.h"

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
    // The image as a binary PPM, which image viewers open.
    void keepImage(const std::string& name, const Image& image);

    // The case's folder, and where what is kept now goes.
    const std::filesystem::path& caseFolder() const
    {
        return case_;
    }
    std::filesystem::path runFolder() const;

    // Called as each case starts (its CTest name) and ends.
    void start(const std::filesystem::path& folder);
    void stop();

  private:
    std::filesystem::path place(const std::string& name) const;
    std::filesystem::path case_; // empty: nothing is kept
    int run_ = 0;
};

// The folder that holds the cases' folders, and the build tree the cases
// belong to.
std::filesystem::path keptUnder();
std::filesystem::path buildTree();

// A command line as a POSIX shell reads it back, each argument quoted where it
// needs to be.
std::string shellCommand(const std::vector<std::string>& argv);

// The regular expression that picks the case CTest names `name` alone out of its tests.
std::string onlyTestPattern(const std::string& name);

// Makes each case of this test program, whose tests CTest names
// "<prefix>.<suite>.<case>", keep what it saw while it runs, and, when it
// fails, print where that is and how to run it again.
bool keepEvidenceOfFailures(const char* prefix) noexcept;

} // namespace harness

#endif
