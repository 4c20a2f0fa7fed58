#include "process.h"

#include "posix.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <system_error>
#include <thread>
#include <tuple>
#include <utility>

namespace harness
{

namespace
{

int statusOf(int raw)
{
    if (WIFEXITED(raw)) {
        return WEXITSTATUS(raw);
    }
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
    std::string templ = std::string(base != nullptr && *base != '\0' ? base : "/tmp") +
                        "/simple-graphics-test.XXXXXX";
    if (mkdtemp(templ.data()) == nullptr) {
        fail("mkdtemp");
    }
    path_ = templ;
}

TempDir::~TempDir()
{
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

Child::Child(const std::vector<std::string>& argv, const std::filesystem::path& cwd,
             const std::vector<std::string>& env, const std::vector<int>& keepFds, Output output,
             const std::filesystem::path& log)
{
    if (!log.empty()) {
        output = Output::discard;
    }
    std::array<int, 2> out{};
    std::array<int, 2> err{};
    if (output == Output::capture &&
        (pipe2(out.data(), O_CLOEXEC) != 0 || pipe2(err.data(), O_CLOEXEC) != 0)) {
        fail("pipe");
    }
    auto args = cStrings(argv);
    auto envp = cStrings(env);
    pid_ = fork();
    if (pid_ < 0) {
        fail("fork");
    }
    if (pid_ == 0) {
        const int null = openDevNull();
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
            setFdFlags(fd, F_SETFD, 0);
        }
        if (chdir(cwd.c_str()) != 0) {
            _exit(126);
        }
        execve(args[0], args.data(), envp.data());
        _exit(127);
    }
    if (output == Output::capture) {
        close(out[1]);
        close(err[1]);
        outFd_ = out[0];
        errFd_ = err[0];
        setFdFlags(outFd_, F_SETFL, O_NONBLOCK);
        setFdFlags(errFd_, F_SETFL, O_NONBLOCK);
    }
}

Child::~Child()
{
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
        while (fd >= 0 && (n = read(fd, buf.data(), buf.size())) > 0) {
            text->append(buf.data(), static_cast<size_t>(n));
            keep(copy, buf.data(), static_cast<size_t>(n));
        }
    }
}

bool Child::exited()
{
    drain();
    if (status_ >= 0) {
        return true;
    }
    int raw = 0;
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
