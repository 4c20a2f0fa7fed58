// What the tests and the benchmark start the program with, and how: the binary
// under test, the environment of its run and its font (a good one staged
// where it opens it, or files there that are no usable font), a scratch
// folder to run it in, and child processes started with their standard
// output and error captured (or dropped), with what they gave back once they
// ended.
#ifndef SIMPLE_GRAPHICS_TESTS_PROCESS_H
#define SIMPLE_GRAPHICS_TESTS_PROCESS_H

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace harness
{

using Clock = std::chrono::steady_clock;

// Throws `what` with errno's description.
[[noreturn]] void fail(const std::string& what);

// The binary under test.
std::string programPath();

// The environment a test run gets: nothing of the caller's display or font
// set-up, only what is given here (and sanitizer options passed through). No
// video driver is named: the program and its SDL choose one as they do for a
// user.
std::vector<std::string> baseEnv(const std::string& display,
                                 const std::vector<std::string>& extra = {});

// Copies the font file `font` to `path`, making its folders.
void stageFont(const std::string& font, const std::filesystem::path& path);

// Files at the font's path that are no usable font.
struct UnusableFont {
    const char* name = nullptr;
    std::function<void(const std::filesystem::path&)> make;
};
const std::vector<UnusableFont>& unusableFonts();
inline void PrintTo(const UnusableFont& c, std::ostream* os)
{
    *os << c.name;
}

// A scratch directory, removed with everything in it.
class TempDir
{
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    TempDir(TempDir&&) = delete;
    TempDir& operator=(TempDir&&) = delete;
    const std::filesystem::path& path() const
    {
        return path_;
    }

  private:
    std::filesystem::path path_;
};

struct Result {
    // The exit status, or 128 + the signal number when a signal ended it, or
    // 999 when Child::wait's time-out ran out and the process was killed there.
    int status = -1;
    std::string out; // everything written on standard output
    std::string err; // and on standard error (passed on to the test's own, too)
};

// What becomes of a child's standard output and error.
enum class Output : std::uint8_t {
    capture, // read while it runs and when it is waited for
    discard, // to /dev/null, for a server that nothing reads from while it runs
};

// A started child process: argv[0] (a path) run in `cwd` with the
// environment `env` alone, its standard input /dev/null, and of the caller's
// open files only those in keepFds, each under its own number. With `log`,
// a file, its standard output and error go there instead, as they come: a
// server's log.
class Child
{
  public:
    Child(const std::vector<std::string>& argv, const std::filesystem::path& cwd,
          const std::vector<std::string>& env, const std::vector<int>& keepFds = {},
          Output output = Output::capture, const std::filesystem::path& log = {});
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    Child(Child&&) = delete;
    Child& operator=(Child&&) = delete;

    pid_t pid() const
    {
        return pid_;
    }
    bool exited(); // reaps the child if it has ended
    Result wait(std::chrono::milliseconds timeout);
    // What it has written on standard output so far.
    const std::string& outSoFar()
    {
        drain();
        return out_;
    }
    // Writes what it has written on standard output and error so far to
    // these files, and what it writes from now on as it is read.
    void copyOutputTo(const std::filesystem::path& out, const std::filesystem::path& err);
    // The resources it used, once it has ended.
    const rusage& usage() const
    {
        return usage_;
    }

  private:
    void drain();
    pid_t pid_ = -1;
    int outFd_ = -1;
    int errFd_ = -1;
    int outCopy_ = -1;
    int errCopy_ = -1;
    int status_ = -1;
    rusage usage_{};
    std::string out_;
    std::string err_;
};

} // namespace harness

#endif
