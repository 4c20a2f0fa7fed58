// simple-graphics: opens a 640 x 640 window, paints one still frame (a teal
// background, a small blue disc and a white greeting in the middle), shows it
// for three seconds and exits. It reads no input. Anything that cannot be set
// up is reported with a one-line text on standard output and ends the run with
// status 1.

#include <SDL.h>
#include <SDL2_gfxPrimitives.h>
#include <SDL_ttf.h>

#include <cstdlib>
#include <iostream>

// Copies the whole texture at its own size with its top-left corner at (x, y).
void drawTextureAt(SDL_Texture* texture, SDL_Renderer* renderer, int x, int y)
{
    SDL_Rect dst{x, y, 0, 0};
    SDL_QueryTexture(texture, nullptr, nullptr, &dst.w, &dst.h);
    SDL_RenderCopy(renderer, texture, nullptr, &dst);
}

int main(int /*argc*/, char* /*argv*/[])
{
    const int posX = 100;
    const int posY = 100;
    const int width = 640;
    const int height = 640;

    // Every subsystem a classic SDL2 program starts, but not the sensor one that
    // SDL_INIT_EVERYTHING gained in later releases.
    const Uint32 subsystems = SDL_INIT_TIMER | SDL_INIT_AUDIO | SDL_INIT_VIDEO | SDL_INIT_JOYSTICK |
                              SDL_INIT_HAPTIC | SDL_INIT_GAMECONTROLLER | SDL_INIT_EVENTS;
    int started = SDL_Init(subsystems);
    // Finding no display, SDL 2 falls back to its offscreen driver unasked: the
    // run would show nothing and still end as a success. Unless SDL_VIDEODRIVER
    // asked for it, that is SDL failing to start, as it is in SDL 3.
    if (started == 0 && SDL_getenv("SDL_VIDEODRIVER") == nullptr &&
        SDL_strcmp(SDL_GetCurrentVideoDriver(), "offscreen") == 0) {
        // SDL's own words for finding no video driver at all.
        started = SDL_SetError("No available video device"); // NOLINT(*-pro-type-vararg)
    }
    if (started == -1) {
        std::cout << " Failed to initialize SDL : " << SDL_GetError() << std::endl;
        return 1;
    }

    SDL_Window* window = SDL_CreateWindow("Simple Graphics", posX, posY, width, height, 0);
    if (window == nullptr) {
        std::cout << "Failed to create window : " << SDL_GetError();
        return 1;
    }

    SDL_Renderer* renderer = SDL_CreateRenderer(window, -1, 0);
    if (renderer == nullptr) {
        std::cout << "Failed to create renderer : " << SDL_GetError();
        return 1;
    }
    SDL_RenderSetLogicalSize(renderer, width, height);

    SDL_SetRenderDrawColor(renderer, 0, 128, 128, 255);
    SDL_RenderClear(renderer);

    SDL_SetRenderDrawColor(renderer, 0, 0, 255, 255);
    filledCircleRGBA(renderer, 305, 375, 20, 0, 0, 255, 255);

    TTF_Init();
    // On Windows this is the system's Verdana; elsewhere the path is relative to
    // the working directory, where a font has to be staged.
    TTF_Font* font = TTF_OpenFont("C:/Windows/Fonts/verdana.ttf", 50);
    if (font == nullptr) {
        std::cout << "Error: No Font" << std::endl;
        std::exit(1);
    }

    SDL_Color color{255, 255, 255, 255};
    SDL_Surface* surface = TTF_RenderText_Blended(font, "Hello Orvek", color);
    if (surface == nullptr) {
        std::cout << "Failed to create surface : " << SDL_GetError();
        return 1;
    }

    SDL_Texture* texture = SDL_CreateTextureFromSurface(renderer, surface);
    if (texture == nullptr) {
        std::cout << "Failed to create texture : " << SDL_GetError();
        return 1;
    }

    // Should the query fail, the greeting's corner lands on the middle point.
    int iW = 0;
    int iH = 0;
    SDL_QueryTexture(texture, nullptr, nullptr, &iW, &iH);
    const int textX = (width / 2) - (iW / 2);
    const int textY = (height / 2) - (iH / 2);
    drawTextureAt(texture, renderer, textX, textY);

    SDL_RenderPresent(renderer);
    // No events are read: the frame simply stays up for the whole hold.
    SDL_Delay(3000);

    SDL_FreeSurface(surface);
    TTF_CloseFont(font);
    SDL_DestroyTexture(texture);
    SDL_DestroyRenderer(renderer);
    SDL_DestroyWindow(window);
    SDL_Quit();
    return 0;
}
