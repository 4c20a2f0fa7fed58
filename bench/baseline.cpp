// The benchmark's baseline: the least any SDL2 program pays for what
// simple-graphics does. The same start-up, window and renderer, one cleared
// frame presented, the same hold, then the same teardown; no text, no disc,
// no SDL2_ttf or SDL2_gfx.

#include "scene.h"

#include <SDL.h>

int main(int /*argc*/, char* /*argv*/[])
{
    if (SDL_Init(scene::sdlSubsystems) == -1) {
        return 1;
    }
    SDL_Window* window =
        SDL_CreateWindow(scene::title, scene::x, scene::y, scene::width, scene::height, 0);
    if (window == nullptr) {
        return 1;
    }
    SDL_Renderer* renderer = SDL_CreateRenderer(window, -1, 0);
    if (renderer == nullptr) {
        return 1;
    }
    SDL_RenderSetLogicalSize(renderer, scene::width, scene::height);
    const auto& bg = scene::background;
    SDL_SetRenderDrawColor(renderer, static_cast<Uint8>(bg.r), static_cast<Uint8>(bg.g),
                           static_cast<Uint8>(bg.b), 255);
    SDL_RenderClear(renderer);
    SDL_RenderPresent(renderer);
    SDL_Delay(scene::holdMs);
    SDL_DestroyRenderer(renderer);
    SDL_DestroyWindow(window);
    SDL_Quit();
    return 0;
}
