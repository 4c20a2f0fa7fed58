// The one place a case takes a run again: where the platform under the
// program, not the program, spoiled it (Wine failing to start the program
// or one of its own programs, a browser losing the page's context: the
// take's platformFailure says what happened), as a take it did not spoil
// shows what the program, or its installer, itself does. A case's takes
// share one count: three spoiled takes in a case at most, and the last of
// them, still spoiled, fails the case.
#ifndef SIMPLE_GRAPHICS_TESTS_RETAKE_H
#define SIMPLE_GRAPHICS_TESTS_RETAKE_H

#include <gtest/gtest.h>

#include <iostream>

namespace harness
{

class Retakes
{
  public:
    // The first take of `take` (a call that gives something with a
    // platformFailure, empty where the platform did its part) that the
    // platform did not spoil, or the last one it spoiled, a failure of the
    // case's.
    template <typename Take> auto next(Take take) -> decltype(take())
    {
        for (;;) {
            auto t = take();
            if (t.platformFailure.empty()) {
                return t;
            }
            ++spoiled_;
            std::cout << t.platformFailure << " (spoiled take " << spoiled_ << ")" << std::endl;
            if (spoiled_ >= spoiledAtMost) {
                ADD_FAILURE() << t.platformFailure << ", in each of " << spoiled_
                              << " spoiled takes";
                return t;
            }
        }
    }

  private:
    static constexpr int spoiledAtMost = 3;
    int spoiled_ = 0;
};

} // namespace harness

#endif
