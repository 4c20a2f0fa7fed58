// Tests of runAgainIfThePlatformFailed (retry.h), which the web and Windows
// targets run their runs through: how many times it runs a step, which run's
// result it gives back, and what it says on standard error.

#include "retry.h"

#include <gtest/gtest.h>

#include <iostream>
#include <sstream>
#include <string>
#include <vector>

using harness::runAgainIfThePlatformFailed;

namespace
{

// Standard error as written while it is in scope.
class CaptureStderr
{
  public:
    CaptureStderr() : old_(std::cerr.rdbuf(text_.rdbuf())) {}
    ~CaptureStderr()
    {
        std::cerr.rdbuf(old_);
    }
    CaptureStderr(const CaptureStderr&) = delete;
    CaptureStderr& operator=(const CaptureStderr&) = delete;
    CaptureStderr(CaptureStderr&&) = delete;
    CaptureStderr& operator=(CaptureStderr&&) = delete;
    std::string text() const
    {
        return text_.str();
    }

  private:
    std::ostringstream text_;
    std::streambuf* old_;
};

// Runs whose statuses are `statuses` in turn, through the helper with status 3
// as the platform's failure; returns the status it gave back, and in `runs`
// and `said` how many runs it made and what it wrote.
int runThrough(const std::vector<int>& statuses, int times, int& runs, std::string& said)
{
    runs = 0;
    const CaptureStderr err;
    const int status = runAgainIfThePlatformFailed(
        times, [&] { return statuses.at(static_cast<size_t>(runs++)); },
        [](int s) -> std::string { return s == 3 ? "the platform failed" : ""; });
    said = err.text();
    return status;
}

TEST(RunAgainIfThePlatformFailed, RunsOnceWhenTheFirstRunStands)
{
    int runs = 0;
    std::string said;
    EXPECT_EQ(runThrough({0, 3, 3}, 3, runs, said), 0);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(said, "");
}

TEST(RunAgainIfThePlatformFailed, KeepsAFailureOfTheProgramsOwn)
{
    int runs = 0;
    std::string said;
    EXPECT_EQ(runThrough({1, 0, 0}, 3, runs, said), 1);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(said, "");
}

TEST(RunAgainIfThePlatformFailed, StopsAtTheFirstRunThatStands)
{
    int runs = 0;
    std::string said;
    EXPECT_EQ(runThrough({3, 2, 0}, 3, runs, said), 2);
    EXPECT_EQ(runs, 2);
    EXPECT_EQ(said, "the platform failed; running it again\n");
}

TEST(RunAgainIfThePlatformFailed, GivesTheLastRunWhenThePlatformFailedEach)
{
    int runs = 0;
    std::string said;
    EXPECT_EQ(runThrough({3, 3, 3, 0}, 3, runs, said), 3);
    EXPECT_EQ(runs, 3);
    EXPECT_EQ(said, "the platform failed; running it again\n"
                    "the platform failed; running it again\n"
                    "the platform failed in each of 3 runs\n");
}

} // namespace
