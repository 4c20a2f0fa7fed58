// What a failing case keeps (evidence.h): planted cases that fail or pass
// (evidence_planted.cpp), run as a child, and what each left under the build
// tree and printed.

#include "evidence.h"
#include "process.h"

#include <gtest/gtest.h>
#include <regex.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <utility>
#include <vector>

using namespace harness;

namespace
{

[[maybe_unused]] const bool keepsEvidence = keepEvidenceOfFailures("evidence");

std::string contents(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

Result runPlanted(const std::string& name)
{
    Child child({PLANTED_CASES, "--gtest_filter=Planted." + name}, keptUnder().parent_path(), {});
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
    EXPECT_EQ(contents(folder / "run-1" / "said.txt"), "first\n");
    EXPECT_EQ(contents(folder / "run-2" / "said.txt"), "second\n");
    EXPECT_EQ(contents(folder / "run-2" / "frame.ppm"),
              std::string("P6\n2 1\n255\n\x00\x80\x80\xff\xff\xff", 17));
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

TEST(ShellCommand, ReadsBackAsTheArguments)
{
    const std::vector<std::string> argv{"plain", "", "two words", "it's", "$HOME", "a\"b\\c", "*"};
    EXPECT_EQ(words(shellCommand(argv)), argv);
}

} // namespace
