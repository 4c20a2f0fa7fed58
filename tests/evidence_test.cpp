// What a failing case keeps (evidence.h): this program runs planted cases of
// its own, one failing and one passing, as a child, and reads what each left
// under the build tree and printed.

#include "evidence.h"
#include "process.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <utility>
#include <vector>

using namespace harness;

namespace
{

[[maybe_unused]] const bool keepsEvidence = keepEvidenceOfFailures("evidence");

const std::filesystem::path root = keptUnder();

std::string contents(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// What a planted case keeps: some text outside any run, two runs, an image.
void keepSome()
{
    Evidence& e = Evidence::current();
    e.keepText("case.txt", "before any run\n");
    e.beginRun();
    e.keepText("said.txt", "first\n");
    e.beginRun();
    e.keepText("said.txt", "second\n");
    e.keepImage("frame.ppm", Image{2, 1, {Rgb{0, 128, 128}, Rgb{255, 255, 255}}});
    e.keepFile(EVIDENCE_SOURCE, "source.cpp");
    e.keepFile(root / "no-such-file", "missing.txt");
}

// The planted cases, there only in a run with PLANTED_CASES set (the cases
// below make such runs), so that neither gtest nor CTest lists them otherwise.
class Planted : public ::testing::Test
{
  public:
    explicit Planted(void (*body)()) : body_(body) {}
    void TestBody() override
    {
        body_();
    }

  private:
    void (*body_)();
};

bool plant() noexcept
{
    try {
        if (std::getenv("PLANTED_CASES") == nullptr) {
            return false;
        }
        const std::vector<std::pair<const char*, void (*)()>> cases{
            {"Fails",
             [] {
                 keepSome();
                 ADD_FAILURE() << "planted failure";
             }},
            {"Passes", [] { keepSome(); }},
            {"Throws",
             [] {
                 keepSome();
                 throw std::runtime_error("planted exception");
             }},
        };
        for (const auto& [name, body] : cases) {
            ::testing::RegisterTest(
                "Planted", name, nullptr, nullptr, __FILE__, __LINE__,
                [body = body]() -> ::testing::Test* { return new Planted(body); });
        }
        return true;
    } catch (...) {
        return false;
    }
}
[[maybe_unused]] const bool planted = plant();

Result runPlanted(const std::string& name)
{
    Child child({"/proc/self/exe", "--gtest_filter=Planted." + name}, root.parent_path(),
                {"PLANTED_CASES=1"});
    return child.wait(std::chrono::seconds(60));
}

class FailingCase : public ::testing::TestWithParam<std::string>
{
};

TEST_P(FailingCase, KeepsWhatItSawAndSaysHowToRunItAgain)
{
    const std::string name = "evidence.Planted." + GetParam();
    const auto folder = root / name;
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
    EXPECT_EQ(contents(folder / "run-2" / "source.cpp"), contents(EVIDENCE_SOURCE));
    EXPECT_FALSE(std::filesystem::exists(folder / "run-2" / "missing.txt"));

    // The command it prints, as a shell reads it, picks that case alone.
    const std::string intro = "To run it again alone: ";
    const auto at = r.out.find(intro);
    ASSERT_NE(at, std::string::npos) << r.out;
    const std::string command =
        r.out.substr(at + intro.size(), r.out.find('\n', at) - at - intro.size());
    Child words({"/bin/sh", "-c", "set -- " + command + "; printf '%s\\n' \"$@\""}, ".", {});
    const Result said = words.wait(std::chrono::seconds(10));
    std::istringstream lines(said.out);
    std::vector<std::string> argv;
    for (std::string line; std::getline(lines, line);) {
        argv.push_back(line);
    }
    ASSERT_EQ(argv.size(), 6U) << command;
    EXPECT_EQ(argv[0], "ctest");
    EXPECT_EQ(argv[2], buildTree().string());
    EXPECT_EQ(argv[3], "-R");
    // CTest's regular expressions read these the way ECMAScript's do.
    const std::regex only(argv[4]);
    EXPECT_TRUE(std::regex_search(name, only)) << argv[4];
    EXPECT_TRUE(std::regex_search(name + "  # GetParam() = x", only)) << argv[4];
    for (const std::string& other : {"x" + name, name + "x", "evidenceXPlanted." + GetParam()}) {
        EXPECT_FALSE(std::regex_search(other, only)) << argv[4] << " picks " << other;
    }
    std::filesystem::remove_all(folder);
}

INSTANTIATE_TEST_SUITE_P(Cases, FailingCase, ::testing::Values("Fails", "Throws"),
                         [](const auto& tp) { return tp.param; });

TEST(PassingCase, KeepsNothing)
{
    const auto folder = root / "evidence.Planted.Passes";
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
    Child words({"/bin/sh", "-c", "set -- " + shellCommand(argv) + "; printf '%s\\n' \"$@\""}, ".",
                {});
    std::string expected;
    for (const auto& a : argv) {
        expected += a + "\n";
    }
    EXPECT_EQ(words.wait(std::chrono::seconds(10)).out, expected);
}

} // namespace
