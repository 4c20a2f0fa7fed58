/*
 * Thin wrappers over open, fcntl and strerror: the openers return open's -1 with errno set, which
 * fail() can turn into an exception.
 */
#include "posix.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace harness
{

void fail(const std::string& what)
{
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

std::vector<char*> cStrings(const std::vector<std::string>& v)
{
    // The extra last element stays null as exec's terminator, so two strings give three pointers;
    // they point into v, which must outlive them unchanged.
    std::vector<char*> out(v.size() + 1, nullptr);
    std::transform(v.begin(), v.end(), out.begin(), [](const std::string& s) {
        return const_cast<char*>(s.c_str()); // NOLINT(cppcoreguidelines-pro-type-const-cast)
    });
    return out;
}

int openForWriting(const char* path, bool append)
{
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg)
    return open(path, O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC), 0644);
}

int openDevNull()
{
    // Without O_CLOEXEC this descriptor stays open across exec, unlike openForWriting's.
    return open("/dev/null", O_RDWR); // NOLINT(cppcoreguidelines-pro-type-vararg)
}

void setFdFlags(int fd, int command, int flags)
{
    fcntl(fd, command, flags); // NOLINT(cppcoreguidelines-pro-type-vararg)
}

} // namespace harness
