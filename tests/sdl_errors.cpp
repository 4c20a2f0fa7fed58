#include "sdl_errors.h"

#include <SDL.h>

namespace harness
{

std::string sdlErrorForMissingDriver(const std::string& driver)
{
    SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, driver.c_str(), SDL_HINT_OVERRIDE);
    const int rc = SDL_Init(SDL_INIT_TIMER | SDL_INIT_AUDIO | SDL_INIT_VIDEO | SDL_INIT_JOYSTICK |
                            SDL_INIT_HAPTIC | SDL_INIT_GAMECONTROLLER | SDL_INIT_EVENTS);
    std::string text = rc == -1 ? SDL_GetError() : "(SDL started)";
    SDL_Quit();
    return text;
}

} // namespace harness
