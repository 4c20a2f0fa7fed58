// The few POSIX calls that starting a program takes, shared by the child
// processes (process.cpp) and the Xvfb (x11.cpp): errors as exceptions, and
// argument lists and the variadic calls in the form exec and fcntl take them.
#ifndef SIMPLE_GRAPHICS_TESTS_POSIX_H
#define SIMPLE_GRAPHICS_TESTS_POSIX_H

#include <string>
#include <vector>

namespace harness
{

// Throws `what` with errno's description.
[[noreturn]] void fail(const std::string& what);

// An argv or envp for exec, which takes char* but writes through none of them.
std::vector<char*> cStrings(const std::vector<std::string>& v);

// open(2) and fcntl(2) are declared variadic in C; these are the harness's
// only calls of them.
int openDevNull();
// A file opened for writing, made if it is not there, emptied or appended to.
int openForWriting(const char* path, bool append);
void setFdFlags(int fd, int command, int flags);

} // namespace harness

#endif
