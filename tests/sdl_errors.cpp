/*
 * Provokes SDL's startup failure in-process and returns its error text.
 */
#include "sdl_errors.h"

#include "scene.h"

#include <SDL.h>

namespace harness
{

std::string sdlErrorForMissingDriver(const std::string& driver)
{
    // Override priority wins even over SDL_VIDEODRIVER in the environment.
    SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, driver.c_str(), SDL_HINT_OVERRIDE);
    const int rc = SDL_Init(scene::sdlSubsystems);
    std::string text = rc == -1 ? SDL_GetError() : "(SDL started)";
    SDL_Quit();
    return text;
}

} // namespace harness
