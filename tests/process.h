// Child processes for the tests and the benchmark: a program started with its
// standard output and error captured (or dropped), what it gave back once it
// ended, and a scratch folder to run it in.
#ifndef SIMPLE_GRAPHICS_TESTS_PROCESS_H
#define SIMPLE_GRAPHICS_TESTS_PROCESS_H

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace harness
{

using Clock = std::chrono::steady_clock;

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
