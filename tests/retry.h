// Running a step again when the platform under the program failed it (a
// browser that lost its WebGL context, Wine failing to start the program or
// killing it), where a second run can tell what the program itself does.
#ifndef SIMPLE_GRAPHICS_TESTS_RETRY_H
#define SIMPLE_GRAPHICS_TESTS_RETRY_H

#include <iostream>
#include <string>

namespace harness
{

// Runs `attempt` up to `times` times, again only while `platformFailure`
// names a failure of the platform's in what the run gave (an empty string:
// the run stands), and returns what the last run gave.
template <typename Attempt, typename PlatformFailure>
auto runAgainIfThePlatformFailed(int times, const Attempt& attempt,
                                 const PlatformFailure& platformFailure)
{
    for (int run = 1;; ++run) {
        auto result = attempt();
        const std::string failure = platformFailure(result);
        if (failure.empty() || run >= times) {
            if (!failure.empty()) {
                std::cerr << failure << " in each of " << times << " runs\n";
            }
            return result;
        }
        std::cerr << failure << "; running it again\n";
    }
}

} // namespace harness

#endif
