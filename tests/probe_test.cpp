// Tests that watch the shipped binary's calls into SDL, SDL2_ttf and SDL2_gfx
// through the preloaded probe: the whole call sequence of a good run, each
// failure path, bad font files, where textures of given sizes are placed, and
// a user acting on the window during the hold; and runs with no display.

#include "harness.h"
#include "scene.h"
#include "x11.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <sstream>
#include <thread>

using namespace harness;
using namespace std::chrono_literals;

namespace
{

[[maybe_unused]] const bool keepsEvidence = keepEvidenceOfFailures(CASES_PREFIX);

struct Call {
    long long ns = 0;
    std::string text;
};

std::vector<Call> readLog(const std::filesystem::path& path)
{
    std::vector<Call> calls;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        const auto space = line.find(' ');
        calls.push_back(Call{std::stoll(line.substr(0, space)), line.substr(space + 1)});
    }
    return calls;
}

std::string quote(const char* text)
{
    return '"' + std::string(text) + '"';
}

std::string n(int v)
{
    return std::to_string(v);
}

std::string colour(const scene::Rgb& c)
{
    return n(c.r) + ", " + n(c.g) + ", " + n(c.b) + ", 255";
}

std::string hexText(long v)
{
    std::ostringstream out;
    out << "0x" << std::hex << v;
    return out.str();
}

// A good run, call by call, on X11 with no driver asked for. <NAME> stands
// for a handle (the same one wherever the name recurs), <#NAME> for an integer.
const std::vector<std::string>& goodRun()
{
    using namespace scene;
    static const std::vector<std::string> calls{
        "SDL_Init(" + hexText(sdlSubsystems) + ") = 0",
        "SDL_getenv(\"SDL_VIDEODRIVER\") = NULL",
        "SDL_GetCurrentVideoDriver() = \"x11\"",
        "SDL_strcmp(\"x11\", \"offscreen\") = <#differs>",
        "SDL_CreateWindow(" + quote(title) + ", " + n(x) + ", " + n(y) + ", " + n(width) + ", " +
            n(height) + ", 0x0) = <W>",
        "SDL_CreateRenderer(<W>, -1, 0x0) = <R>",
        "SDL_RenderSetLogicalSize(<R>, " + n(width) + ", " + n(height) + ") = 0",
        "SDL_SetRenderDrawColor(<R>, " + colour(background) + ") = 0",
        "SDL_RenderClear(<R>) = 0",
        "SDL_SetRenderDrawColor(<R>, " + colour(disc.colour) + ") = 0",
        "filledCircleRGBA(<R>, " + n(disc.centreX) + ", " + n(disc.centreY) + ", " +
            n(disc.radius) + ", " + colour(disc.colour) + ") = 0",
        "TTF_Init() = 0",
        "TTF_OpenFont(" + quote(scene::fontPath) + ", " + n(greeting.pointSize) + ") = <F>",
        "TTF_RenderText_Blended(<F>, " + quote(greeting.text) + ", {" + colour(greeting.colour) +
            "}) = <S>",
        "SDL_CreateTextureFromSurface(<R>, <S>) = <T>",
        "SDL_QueryTexture(<T>, NULL, NULL, <#w>, <#h>) = 0",
        "SDL_QueryTexture(<T>, NULL, NULL, <#w>, <#h>) = 0",
        "SDL_RenderCopy(<R>, <T>, NULL, {<#x>, <#y>, <#w>, <#h>}) = 0",
        "SDL_RenderPresent(<R>)",
        "SDL_Delay(" + hexText(holdMs) + ")",
        "SDL_FreeSurface(<S>)",
        "TTF_CloseFont(<F>)",
        "SDL_DestroyTexture(<T>)",
        "SDL_DestroyRenderer(<R>)",
        "SDL_DestroyWindow(<W>)",
        "SDL_Quit()",
    };
    return calls;
}

// A good run where SDL_VIDEODRIVER names `driver`: the program then takes
// SDL's choice as it is, without asking which driver that was.
std::vector<std::string> goodRunAsking(const std::string& driver)
{
    std::vector<std::string> calls;
    for (const auto& line : goodRun()) {
        if (line.rfind("SDL_getenv(", 0) == 0) {
            calls.push_back(line.substr(0, line.rfind(" = ") + 3) + '"' + driver + '"');
        } else if (line.rfind("SDL_GetCurrentVideoDriver(", 0) != 0 &&
                   line.rfind("SDL_strcmp(", 0) != 0) {
            calls.push_back(line);
        }
    }
    return calls;
}

// A good run's calls up to the one named, which returns `result` instead.
std::vector<std::string> goodRunUntil(const std::string& call, const std::string& result)
{
    std::vector<std::string> calls;
    for (const auto& line : goodRun()) {
        calls.push_back(line);
        if (line.rfind(call + "(", 0) == 0) {
            calls.back() = line.substr(0, line.rfind(" = ") + 3) + result;
            return calls;
        }
    }
    throw std::runtime_error("no call " + call);
}

using Bindings = std::map<std::string, std::string>;

// Where the value of a placeholder that starts at `j` in `got` ends: an
// integer for <#NAME>, a 0x handle for <NAME>; `j` when there is none.
size_t valueEnd(const std::string& got, size_t j, bool integer)
{
    size_t end = j;
    if (integer) {
        if (end < got.size() && got[end] == '-') {
            ++end;
        }
        while (end < got.size() && std::isdigit(static_cast<unsigned char>(got[end])) != 0) {
            ++end;
        }
    } else if (got.compare(j, 2, "0x") == 0) {
        end += 2;
        while (end < got.size() && std::isxdigit(static_cast<unsigned char>(got[end])) != 0) {
            ++end;
        }
    }
    return end;
}

// Matches one recorded call against a template line, binding placeholders.
bool matchLine(const std::string& want, const std::string& got, Bindings& bound)
{
    size_t i = 0;
    size_t j = 0;
    while (i < want.size()) {
        const size_t close = want[i] == '<' ? want.find('>', i) : std::string::npos;
        if (close == std::string::npos) {
            if (j >= got.size() || got[j] != want[i]) {
                return false;
            }
            ++i;
            ++j;
            continue;
        }
        const std::string name = want.substr(i + 1, close - i - 1);
        const size_t end = valueEnd(got, j, name[0] == '#');
        if (end == j) {
            return false;
        }
        const std::string value = got.substr(j, end - j);
        if (const auto [it, fresh] = bound.emplace(name, value); !fresh && it->second != value) {
            return false;
        }
        i = close + 1;
        j = end;
    }
    return j == got.size();
}

// Empty when the calls are exactly the template lines, in order.
std::string mismatch(const std::vector<std::string>& want, const std::vector<Call>& got,
                     Bindings& bound)
{
    std::ostringstream all;
    for (const auto& c : got) {
        all << "\n  " << c.text;
    }
    for (size_t k = 0; k < std::max(want.size(), got.size()); ++k) {
        if (k >= got.size()) {
            return "missing call " + want[k] + "; the calls were:" + all.str();
        }
        if (k >= want.size()) {
            return "unexpected call " + got[k].text + "; the calls were:" + all.str();
        }
        if (!matchLine(want[k], got[k].text, bound)) {
            return "call " + std::to_string(k + 1) + " was " + got[k].text + ", expected " +
                   want[k] + "; the calls were:" + all.str();
        }
    }
    return "";
}

long long timeOf(const std::vector<Call>& calls, const std::string& prefix)
{
    const auto c = std::find_if(calls.begin(), calls.end(),
                                [&](const Call& call) { return call.text.rfind(prefix, 0) == 0; });
    return c == calls.end() ? -1 : c->ns;
}

std::string probePath()
{
    return PROBE_LIB;
}

// One run of the program with the probe preloaded.
struct ProbeRun {
    Xvfb xvfb;
    TempDir dir;
    std::filesystem::path log = dir.path() / "calls.log";
    std::vector<std::string> env = environment({});
    std::vector<int> keepFds;
    Result result;
    std::vector<Call> calls;

    std::vector<std::string> environment(std::vector<std::string> extra) const
    {
        extra.insert(extra.begin(), {"LD_PRELOAD=" + probePath(), "PROBE_LOG=" + log.string()});
        return baseEnv(xvfb.display(), extra);
    }

    void run(const std::function<void()>& duringRun = nullptr)
    {
        Child child({programPath()}, dir.path(), env, keepFds);
        keepRunOf(child);
        if (duringRun) {
            duringRun();
        }
        result = child.wait(30s);
        Evidence::current().keepFile(log, "calls.log");
        calls = readLog(log);
    }
};

// Most of the figure is the branches inside gtest's EXPECT and ASSERT macros.
// NOLINTNEXTLINE(readability-function-cognitive-complexity)
TEST(CallSequence, GoodRunMakesExactlyTheseCallsAndHoldsThreeSeconds)
{
    ProbeRun r;
    stageFont(FONT_SANS, r.dir.path() / scene::fontPath);
    r.run();

    Bindings bound;
    EXPECT_EQ(mismatch(goodRun(), r.calls, bound), "");
    EXPECT_EQ(r.result.status, 0);
    EXPECT_EQ(r.result.out, "");
    if (HasFailure()) {
        return;
    }

    // The query gives the real texture, the size of the greeting in this font.
    const ExpectedFrame expected(FONT_SANS);
    EXPECT_EQ(bound["#w"], std::to_string(expected.textW));
    EXPECT_EQ(bound["#h"], std::to_string(expected.textH));
    EXPECT_EQ(bound["#x"], std::to_string(expected.textX));
    EXPECT_EQ(bound["#y"], std::to_string(expected.textY));
    EXPECT_NE(bound["#differs"], "0") << "x11 and offscreen compared as equal";

    const long long presented = timeOf(r.calls, "SDL_RenderPresent");
    const long long released = timeOf(r.calls, "SDL_DestroyWindow");
    EXPECT_GE(released - presented, scene::holdMs * 1000000LL)
        << "the window went after " << (released - presented) / 1000000 << " ms";
}

// Each way the set-up can fail: what the program writes, with its exit status,
// and that its calls stop right there, releasing nothing.
struct FailureCase {
    const char* name = nullptr;
    const char* failingCall = nullptr;  // the call that fails, as it starts in the log
    const char* failedResult = nullptr; // what it returns then
    std::vector<std::string> env;
    bool stageFont = false;
    std::string message;    // written before SDL's error text, if there is one
    bool errorText = false; // followed by SDL_GetError()
    std::string lineEnd;
};

void PrintTo(const FailureCase& c, std::ostream* os)
{
    *os << c.name;
}

class Failure : public ::testing::TestWithParam<FailureCase>
{
};

TEST_P(Failure, ReportsStopsAndReleasesNothing)
{
    const FailureCase& c = GetParam();
    ProbeRun r;
    if (c.stageFont) {
        stageFont(FONT_SANS, r.dir.path() / scene::fontPath);
    }
    r.env = r.environment(c.env);
    r.run();

    std::string error;
    if (std::string(c.name) == "Init") {
        error = sdlErrorForMissingDriver("no-such-driver");
    } else {
        error = std::string("probe: ") + c.failingCall + " refused";
    }

    std::vector<std::string> want = goodRunUntil(c.failingCall, c.failedResult);
    if (c.errorText) {
        want.push_back("SDL_GetError() = \"" + error + "\"");
    }

    Bindings bound;
    EXPECT_EQ(mismatch(want, r.calls, bound), "");
    EXPECT_EQ(r.result.out, c.message + (c.errorText ? error : "") + c.lineEnd);
    EXPECT_EQ(r.result.status, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Failure,
    ::testing::Values(FailureCase{"Init",
                                  "SDL_Init",
                                  "-1",
                                  {"SDL_VIDEODRIVER=no-such-driver"},
                                  true,
                                  scene::initFailure,
                                  true,
                                  "\n"},
                      FailureCase{"Window",
                                  "SDL_CreateWindow",
                                  "NULL",
                                  {"PROBE_FAIL=SDL_CreateWindow"},
                                  true,
                                  scene::windowFailure,
                                  true,
                                  ""},
                      FailureCase{"Renderer",
                                  "SDL_CreateRenderer",
                                  "NULL",
                                  {"PROBE_FAIL=SDL_CreateRenderer"},
                                  true,
                                  scene::rendererFailure,
                                  true,
                                  ""},
                      // The window has been made and painted, but nothing was presented.
                      FailureCase{
                          "Font", "TTF_OpenFont", "NULL", {}, false, scene::noFont, false, "\n"},
                      FailureCase{"Surface",
                                  "TTF_RenderText_Blended",
                                  "NULL",
                                  {"PROBE_FAIL=TTF_RenderText_Blended"},
                                  true,
                                  scene::surfaceFailure,
                                  true,
                                  ""},
                      FailureCase{"Texture",
                                  "SDL_CreateTextureFromSurface",
                                  "NULL",
                                  {"PROBE_FAIL=SDL_CreateTextureFromSurface"},
                                  true,
                                  scene::textureFailure,
                                  true,
                                  ""}),
    [](const auto& tp) { return std::string(tp.param.name); });

class BadFont : public ::testing::TestWithParam<UnusableFont>
{
};

TEST_P(BadFont, IsReportedAsNoFont)
{
    ProbeRun r;
    const auto path = r.dir.path() / scene::fontPath;
    std::filesystem::create_directories(path.parent_path());
    GetParam().make(path);
    r.run();

    Bindings bound;
    EXPECT_EQ(mismatch(goodRunUntil("TTF_OpenFont", "NULL"), r.calls, bound), "");
    EXPECT_EQ(r.result.out, std::string(scene::noFont) + "\n");
    EXPECT_EQ(r.result.status, 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, BadFont, ::testing::ValuesIn(unusableFonts()),
                         [](const auto& tp) { return std::string(tp.param.name); });

// Where the greeting goes for a texture of a given size, and what reaches the copy.
struct PlacementCase {
    const char* name = nullptr;
    std::string env;
    std::string query; // the recorded queries, after "SDL_QueryTexture(<T>, NULL, NULL, "
    std::string dst;   // the copy's destination
};

void PrintTo(const PlacementCase& c, std::ostream* os)
{
    *os << c.name;
}

class Placement : public ::testing::TestWithParam<PlacementCase>
{
};

TEST_P(Placement, CentresWithHalvesTakenFirst)
{
    const PlacementCase& c = GetParam();
    ProbeRun r;
    stageFont(FONT_SANS, r.dir.path() / scene::fontPath);
    r.env = r.environment({c.env});
    r.run();

    std::vector<std::string> want = goodRun();
    for (auto& line : want) {
        if (line.rfind("SDL_QueryTexture(", 0) == 0) {
            line = "SDL_QueryTexture(<T>, NULL, NULL, " + c.query;
        }
        if (line.rfind("SDL_RenderCopy(", 0) == 0) {
            line = "SDL_RenderCopy(<R>, <T>, NULL, " + c.dst + ") = 0";
        }
    }
    Bindings bound;
    EXPECT_EQ(mismatch(want, r.calls, bound), "");
    EXPECT_EQ(r.result.out, "");
    EXPECT_EQ(r.result.status, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Placement,
    ::testing::Values(
        PlacementCase{"OddWidth", "PROBE_TEXTURE_SIZE=281x60", "281, 60) = 0",
                      "{180, 290, 281, 60}"},
        PlacementCase{"EvenWidth", "PROBE_TEXTURE_SIZE=280x60", "280, 60) = 0",
                      "{180, 290, 280, 60}"},
        PlacementCase{"OddHeight", "PROBE_TEXTURE_SIZE=280x61", "280, 61) = 0",
                      "{180, 290, 280, 61}"},
        // Larger than the window: negative corners go to the copy unchanged.
        PlacementCase{"LargerThanWindow", "PROBE_TEXTURE_SIZE=1001x801", "1001, 801) = 0",
                      "{-180, -80, 1001, 801}"},
        // A failed query leaves the sizes at zero: corner in the middle, nothing drawn.
        PlacementCase{"QueryFails", "PROBE_FAIL=SDL_QueryTexture", "0, 0) = -1",
                      "{320, 320, 0, 0}"}),
    [](const auto& tp) { return std::string(tp.param.name); });

// Most of the figure is the branches inside gtest's EXPECT and ASSERT macros.
// NOLINTNEXTLINE(readability-function-cognitive-complexity)
TEST(UserDuringHold, CloseRequestKeysAndClicksChangeNothing)
{
    ProbeRun r;
    stageFont(FONT_SANS, r.dir.path() / scene::fontPath);
    // The probe writes a line here once the frame is presented.
    std::array<int, 2> presented{};
    ASSERT_EQ(pipe2(presented.data(), O_CLOEXEC), 0);
    r.env.push_back("PROBE_PRESENTED_FD=" + std::to_string(presented[1]));
    r.keepFds = {presented[1]};
    XConn x(r.xvfb.display());
    std::optional<Image> after;

    r.run([&] {
        close(presented[1]);
        pollfd p{presented[0], POLLIN, 0};
        ASSERT_EQ(poll(&p, 1, 20000), 1) << "the frame was never presented";
        const auto windows = x.viewableTopLevels();
        ASSERT_EQ(windows.size(), 1U);
        x.actAsUser(windows.front());
        std::this_thread::sleep_for(300ms);
        after = x.grab(windows.front(), 0, 0, scene::width, scene::height);
    });
    close(presented[0]);

    Bindings bound;
    EXPECT_EQ(mismatch(goodRun(), r.calls, bound), "");
    ASSERT_TRUE(after.has_value());
    // The check takes no heed of the ASSERT_TRUE above returning when it fails.
    // NOLINTNEXTLINE(bugprone-unchecked-optional-access)
    EXPECT_EQ(ExpectedFrame(FONT_SANS).compare(*after), "");
    EXPECT_GE(timeOf(r.calls, "SDL_DestroyWindow") - timeOf(r.calls, "SDL_RenderPresent"),
              scene::holdMs * 1000000LL);
    EXPECT_EQ(r.result.out, "");
    EXPECT_EQ(r.result.status, 0);
}

// With no display to be had, SDL could not start, whatever the release's SDL
// would do by itself; only a driver that shows nothing when asked for by name
// runs as usual.
struct DisplayCase {
    const char* name = nullptr;
    std::vector<std::string> env;
    std::string out;
    int status = 0;
    // The calls, where SDL itself starts; an SDL that fails to start by itself
    // makes the two calls of a failed start instead.
    std::vector<std::string> calls;
};

void PrintTo(const DisplayCase& c, std::ostream* os)
{
    *os << c.name;
}

class NoDisplay : public ::testing::TestWithParam<DisplayCase>
{
};

// No X server answers on this display; the test makes sure of it.
constexpr const char* absentDisplay = ":31999";

// SDL 2 falling back to its offscreen driver unasked, and the program taking
// that for SDL failing to start.
std::vector<std::string> fallenBack()
{
    return {
        "SDL_Init(" + hexText(scene::sdlSubsystems) + ") = 0",
        "SDL_getenv(\"SDL_VIDEODRIVER\") = NULL",
        "SDL_GetCurrentVideoDriver() = \"offscreen\"",
        "SDL_strcmp(\"offscreen\", \"offscreen\") = 0",
        "SDL_SetError(\"No available video device\") = -1",
        "SDL_GetError() = \"No available video device\"",
    };
}

// Most of the figure is the branches inside gtest's EXPECT and ASSERT macros.
// NOLINTNEXTLINE(readability-function-cognitive-complexity)
TEST_P(NoDisplay, ReportsThatSdlCouldNotStart)
{
    const DisplayCase& c = GetParam();
    ASSERT_THROW(XConn{absentDisplay}, std::runtime_error)
        << "a server answers on " << absentDisplay;
    TempDir dir;
    stageFont(FONT_SANS, dir.path() / scene::fontPath);
    const auto log = dir.path() / "calls.log";
    std::vector<std::string> env{"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER",
                                 "LD_PRELOAD=" + probePath(), "PROBE_LOG=" + log.string()};
    env.insert(env.end(), c.env.begin(), c.env.end());
    Child child({programPath()}, dir.path(), baseEnv("", env));
    keepRunOf(child);
    const Result result = child.wait(30s);
    Evidence::current().keepFile(log, "calls.log");
    const std::vector<Call> calls = readLog(log);

    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.status, c.status);
    const std::vector<std::string> failedStart{"SDL_Init(" + hexText(scene::sdlSubsystems) +
                                                   ") = -1",
                                               "SDL_GetError() = \"No available video device\""};
    const bool sdlStarted = calls.empty() || calls.front().text != failedStart.front();
    Bindings bound;
    EXPECT_EQ(mismatch(sdlStarted ? c.calls : failedStart, calls, bound), "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NoDisplay,
    ::testing::Values(
        DisplayCase{"Unset",
                    {},
                    std::string(scene::initFailure) + "No available video device\n",
                    1,
                    fallenBack()},
        DisplayCase{"NoServer",
                    {std::string("DISPLAY=") + absentDisplay},
                    std::string(scene::initFailure) + "No available video device\n",
                    1,
                    fallenBack()},
        DisplayCase{
            "OffscreenAskedFor", {"SDL_VIDEODRIVER=offscreen"}, "", 0, goodRunAsking("offscreen")},
        DisplayCase{"DummyAskedFor", {"SDL_VIDEODRIVER=dummy"}, "", 0, goodRunAsking("dummy")}),
    [](const auto& tp) { return std::string(tp.param.name); });

#ifdef VALGRIND_BIN
// Good runs under memcheck: with the real sizes, and with a failed size query,
// where the placement must still be computed from initialised values.
struct MemcheckCase {
    const char* name = nullptr;
    std::vector<std::string> probe;
};

void PrintTo(const MemcheckCase& c, std::ostream* os)
{
    *os << c.name;
}

class Memcheck : public ::testing::TestWithParam<MemcheckCase>
{
};

TEST_P(Memcheck, FindsNoMemoryErrorsOrLeaks)
{
    const MemcheckCase& c = GetParam();
    Xvfb xvfb;
    TempDir dir;
    stageFont(FONT_SANS, dir.path() / scene::fontPath);
    const auto log = dir.path() / "memcheck.log";
    // The software renderer keeps Mesa out of the run, and so keeps it quick.
    std::vector<std::string> env{"SDL_RENDER_DRIVER=software", "SDL_FRAMEBUFFER_ACCELERATION=0"};
    env.insert(env.end(), c.probe.begin(), c.probe.end());
    Child child({VALGRIND_BIN, "--error-exitcode=99", "--leak-check=full",
                 "--show-leak-kinds=definite,indirect", "--errors-for-leak-kinds=definite,indirect",
                 "--child-silent-after-fork=yes", "--num-callers=40",
                 std::string("--suppressions=") + MEMCHECK_SUPPRESSIONS,
                 "--log-file=" + log.string(), programPath()},
                dir.path(), baseEnv(xvfb.display(), env));
    keepRunOf(child);
    // Under memcheck, on two cores shared with a hog, a good run has been
    // seen to take over a minute.
    const Result result = child.wait(300s);
    Evidence::current().keepFile(log, "memcheck.log");

    std::ifstream in(log);
    const std::string report((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
    EXPECT_EQ(result.status, 0) << report;
    EXPECT_NE(report.find("ERROR SUMMARY: 0 errors"), std::string::npos) << report;
    EXPECT_EQ(result.out, "");
}

INSTANTIATE_TEST_SUITE_P(Cases, Memcheck,
                         ::testing::Values(MemcheckCase{"GoodRun", {}},
                                           MemcheckCase{"QueryFails",
                                                        {"LD_PRELOAD=" + probePath(),
                                                         "PROBE_FAIL=SDL_QueryTexture"}}),
                         [](const auto& tp) { return std::string(tp.param.name); });
#endif

} // namespace
