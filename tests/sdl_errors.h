// SDL's own words for a failure, worked out in the test's process, to compare
// with what the program reports of it.
#ifndef SIMPLE_GRAPHICS_TESTS_SDL_ERRORS_H
#define SIMPLE_GRAPHICS_TESTS_SDL_ERRORS_H

#include <string>

namespace harness
{

// What SDL itself says when SDL_Init is asked for a video driver that does not
// exist (worked out in this process, with SDL's own wording).
std::string sdlErrorForMissingDriver(const std::string& driver);

} // namespace harness

#endif
