/*
 * Starts programs for the tests and gathers what they leave behind. A run gets an environment
 * built from nothing, a font put where the program looks for it, and a child process whose output
 * comes back through two pipes. The parent empties those pipes each time it polls the child, and
 * once more after the child has ended, adding to the same two strings. A status below zero marks a
 * child not yet reaped, and the polling, the waiting and the destructor all go by it.
 */
#include "harness.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <ios>
#include <iostream>
#include <random>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <tuple>
#include <utility>

namespace harness
{

// Call it straight after the call that failed, as a later library call may overwrite errno.
void fail(const std::string& what)
{
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

std::string programPath()
{
    return SIMPLE_GRAPHICS_BIN;
}

std::vector<std::string> baseEnv(const std::string& display, const std::vector<std::string>& extra)
{
    std::vector<std::string> env{"PATH=/usr/local/bin:/usr/bin:/bin", "DISPLAY=" + display};
    if (const char* home = std::getenv("HOME")) {
        env.push_back(std::string("HOME=") + home);
    }
    for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"}) {
        if (const char* value = std::getenv(name)) {
            env.push_back(std::string(name) + "=" + value);
        }
    }
#ifdef SIMPLE_GRAPHICS_SANITIZE
    // Under the sanitizers the runs use SDL's software renderer. With the
    // default one, Mesa leaks a few blocks in its driver and SDL unloads that
    // driver before the leak report, which can then say only "unknown module".
    env.insert(env.end(), {"SDL_RENDER_DRIVER=software", "SDL_FRAMEBUFFER_ACCELERATION=0"});
#endif
    // Each extra entry first removes the variable it names, then is added unless it is a bare
    // name. So DISPLAY=:5 replaces the DISPLAY set above, and a bare HOME only drops HOME.
    for (const auto& e : extra) {
        const bool unset = e.find('=') == std::string::npos;
        // The equals sign is kept in the prefix so that PATH matches PATH=... but not a longer
        // name such as PATHEXT=...
        const auto name = unset ? e + "=" : e.substr(0, e.find('=') + 1);
        env.erase(std::remove_if(env.begin(), env.end(),
                                 [&](const std::string& have) { return have.rfind(name, 0) == 0; }),
                  env.end());
        if (!unset) {
            env.push_back(e);
        }
    }
    return env;
}

void stageFont(const std::string& font, const std::filesystem::path& path)
{
    std::filesystem::create_directories(path.parent_path());
    std::filesystem::copy_file(font, path, std::filesystem::copy_options::overwrite_existing);
}

namespace
{
void writeBytes(const std::filesystem::path& p, const std::string& bytes)
{
    std::ofstream(p, std::ios::binary) << bytes;
}

// The string is n bytes long whatever the file holds: bytes that could not be read stay zero.
std::string fontPrefix(size_t n)
{
    std::ifstream in(FONT_SANS, std::ios::binary);
    std::string bytes(n, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(n));
    return bytes;
}
} // namespace

const std::vector<UnusableFont>& unusableFonts()
{
    // Built on the first call and kept until the process ends, so the reference stays valid. The
    // makers create no parent folders, so the folder of the path must already be there.
    static const std::vector<UnusableFont> cases{
        {"Empty", [](const auto& p) { writeBytes(p, ""); }},
        {"RandomBytes",
         [](const auto& p) {
             // The same bytes on every run.
             std::mt19937 gen(7); // NOLINT(cert-msc32-c,cert-msc51-cpp)
             std::string bytes(4096, '\0');
             std::generate(bytes.begin(), bytes.end(), [&gen] { return static_cast<char>(gen()); });
             writeBytes(p, bytes);
         }},
        // The header and table directory survive, the tables do not.
        {"Truncated", [](const auto& p) { writeBytes(p, fontPrefix(50000)); }},
        {"Directory", [](const auto& p) { std::filesystem::create_directory(p); }},
        {"DanglingLink",
         [](const auto& p) { std::filesystem::create_symlink(p.parent_path() / "gone.ttf", p); }},
    };
    return cases;
}

namespace
{

// An argv or envp for exec, which takes char* but writes through none of them.
std::vector<char*> cStrings(const std::vector<std::string>& v)
{
    // One more element than there are strings, left null, as exec finds the end of the list by it.
    // The pointers lead into v, which must outlive the result unchanged.
    std::vector<char*> out(v.size() + 1, nullptr);
    std::transform(v.begin(), v.end(), out.begin(), [](const std::string& s) {
        return const_cast<char*>(s.c_str()); // NOLINT(cppcoreguidelines-pro-type-const-cast)
    });
    return out;
}

// open(2) and fcntl(2) are declared variadic in C; these are the harness's
// only calls of them. A file opened for writing is made if it is not there,
// and emptied or appended to.
int openForWriting(const char* path, bool append)
{
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg)
    return open(path, O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC), 0644);
}

int openDevNull()
{
    return open("/dev/null", O_RDWR); // NOLINT(cppcoreguidelines-pro-type-vararg)
}

void setFdFlags(int fd, int command, int flags)
{
    fcntl(fd, command, flags); // NOLINT(cppcoreguidelines-pro-type-vararg)
}

int statusOf(int raw)
{
    if (WIFEXITED(raw)) {
        return WEXITSTATUS(raw);
    }
    // A child ended by SIGKILL, signal 9, gives 137, as a shell would report it.
    if (WIFSIGNALED(raw)) {
        return 128 + WTERMSIG(raw);
    }
    return -1;
}

// Writes what a child wrote to its copy, if it has one.
void keep(int copy, const char* data, size_t size)
{
    if (copy >= 0 && size > 0 && write(copy, data, size) < 0) {
        std::cerr << "cannot keep a child's output: " << std::strerror(errno) << "\n";
    }
}

} // namespace

TempDir::TempDir()
{
    const char* base = std::getenv("TMPDIR");
    // A TMPDIR that is set but empty counts as unset. mkdtemp writes the name it chose over the
    // X's in place, so templ holds the real path afterwards.
    std::string templ = std::string(base != nullptr && *base != '\0' ? base : "/tmp") +
                        "/simple-graphics-test.XXXXXX";
    if (mkdtemp(templ.data()) == nullptr) {
        fail("mkdtemp");
    }
    path_ = templ;
}

TempDir::~TempDir()
{
    // The overload taking an error code is used because a destructor must not throw.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

Child::Child(const std::vector<std::string>& argv, const std::filesystem::path& cwd,
             const std::vector<std::string>& env, const std::vector<int>& keepFds, Output output,
             const std::filesystem::path& log)
{
    // A log overrides the output asked for: no pipes are made, and the captured strings stay
    // empty.
    if (!log.empty()) {
        output = Output::discard;
    }
    std::array<int, 2> out{};
    std::array<int, 2> err{};
    // Close-on-exec keeps these pipe ends out of other children, which would otherwise hold them
    // open and delay the end of file. The copies dup2 makes do not carry the flag, so this child
    // keeps its own output.
    if (output == Output::capture &&
        (pipe2(out.data(), O_CLOEXEC) != 0 || pipe2(err.data(), O_CLOEXEC) != 0)) {
        fail("pipe");
    }
    // Both lists are built before the fork, so that the child need not allocate memory for them
    // before exec.
    auto args = cStrings(argv);
    auto envp = cStrings(env);
    pid_ = fork();
    if (pid_ < 0) {
        fail("fork");
    }
    if (pid_ == 0) {
        const int null = openDevNull();
        // Opened before the chdir below, so a relative log path is taken from the caller's folder,
        // while a relative argv[0] is taken from cwd.
        const int logFd = log.empty() ? -1 : openForWriting(log.c_str(), true);
        if (null >= 0) {
            dup2(null, 0);
        }
        if (output == Output::capture) {
            dup2(out[1], 1);
            dup2(err[1], 2);
        } else if (logFd >= 0 || null >= 0) {
            dup2(logFd >= 0 ? logFd : null, 1);
            dup2(logFd >= 0 ? logFd : null, 2);
        }
        for (int fd : keepFds) {
            // Clears close-on-exec, so the descriptor survives the execve under the number it has.
            setFdFlags(fd, F_SETFD, 0);
        }
        if (chdir(cwd.c_str()) != 0) {
            _exit(126);
        }
        execve(args[0], args.data(), envp.data());
        // Reached only if execve failed. _exit, unlike exit, runs none of the exit handlers and
        // flushes none of the stdio buffers copied from the parent.
        _exit(127);
    }
    if (output == Output::capture) {
        // While the parent held a write end, its reads would never come to an end of file.
        close(out[1]);
        close(err[1]);
        outFd_ = out[0];
        errFd_ = err[0];
        // drain() relies on this: reading an empty pipe returns at once instead of waiting for the
        // child to write.
        setFdFlags(outFd_, F_SETFL, O_NONBLOCK);
        setFdFlags(errFd_, F_SETFL, O_NONBLOCK);
    }
}

Child::~Child()
{
    // Only a child not yet reaped is killed, since the system may give a reaped one's number to
    // another process.
    if (status_ < 0 && pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    for (int fd : {outFd_, errFd_, outCopy_, errCopy_}) {
        if (fd >= 0) {
            close(fd);
        }
    }
}

void Child::copyOutputTo(const std::filesystem::path& out, const std::filesystem::path& err)
{
    // Takes in what is waiting first, so that each new file starts with the whole text so far and
    // later reads only add to it.
    drain();
    for (auto [file, fd, text] :
         {std::tuple{&out, &outCopy_, &out_}, std::tuple{&err, &errCopy_, &err_}}) {
        if (*fd >= 0) {
            close(*fd);
        }
        *fd = openForWriting(file->c_str(), false);
        keep(*fd, text->data(), text->size());
    }
}

void Child::drain()
{
    std::array<char, 4096> buf{};
    for (auto [fd, text, copy] :
         {std::tuple{outFd_, &out_, outCopy_}, std::tuple{errFd_, &err_, errCopy_}}) {
        ssize_t n = 0;
        // Stops at end of file as well as when nothing is waiting, so it never tells the two
        // apart. A descriptor of -1 is skipped.
        while (fd >= 0 && (n = read(fd, buf.data(), buf.size())) > 0) {
            text->append(buf.data(), static_cast<size_t>(n));
            keep(copy, buf.data(), static_cast<size_t>(n));
        }
    }
}

bool Child::exited()
{
    // Emptying the pipes at each poll also keeps a child that writes a lot from blocking on a full
    // pipe and never ending.
    drain();
    // The status is remembered because a child can be reaped only once.
    if (status_ >= 0) {
        return true;
    }
    int raw = 0;
    // With WNOHANG, wait4 gives 0 while the child still runs, and the pid once it has reaped it
    // and filled in usage_.
    if (wait4(pid_, &raw, WNOHANG, &usage_) == pid_) {
        status_ = statusOf(raw);
        return true;
    }
    return false;
}

Result Child::wait(std::chrono::milliseconds timeout)
{
    const auto deadline = Clock::now() + timeout;
    while (!exited()) {
        if (Clock::now() > deadline) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            status_ = 999; // not a status a process can give: it was killed here
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Whatever is still in the pipes once the writer is gone (a process it
    // started may still hold them open: wait a second at most).
    const auto last = Clock::now() + std::chrono::seconds(1);
    for (auto [fd, text, copy] :
         {std::tuple{outFd_, &out_, outCopy_}, std::tuple{errFd_, &err_, errCopy_}}) {
        if (fd < 0) {
            continue;
        }
        // Back to blocking reads: poll now does the waiting, and read follows only once there is
        // data or an end of file. Both pipes share the one deadline, so time spent on the first is
        // gone for the second.
        setFdFlags(fd, F_SETFL, 0);
        pollfd p{fd, POLLIN, 0};
        while (Clock::now() < last &&
               poll(&p, 1,
                    static_cast<int>(
                        std::chrono::duration_cast<std::chrono::milliseconds>(last - Clock::now())
                            .count())) > 0) {
            std::array<char, 4096> buf{};
            const ssize_t n = read(fd, buf.data(), buf.size());
            if (n <= 0) {
                break;
            }
            text->append(buf.data(), static_cast<size_t>(n));
            keep(copy, buf.data(), static_cast<size_t>(n));
        }
    }
    std::cerr << err_;
    return Result{status_, out_, err_};
}

} // namespace harness
