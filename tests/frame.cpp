#include "frame.h"

#include <SDL.h>
#include <SDL_ttf.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <stdexcept>

namespace harness
{

ExpectedFrame::ExpectedFrame(const std::string& font)
{
    if (TTF_WasInit() == 0 && TTF_Init() != 0) {
        throw std::runtime_error(std::string("TTF_Init: ") + TTF_GetError());
    }
    TTF_Font* f = TTF_OpenFont(font.c_str(), 50);
    if (f == nullptr) {
        throw std::runtime_error("cannot open " + font + ": " + TTF_GetError());
    }
    TTF_SizeText(f, "Hello Orvek", &textW, &textH);
    // The greeting's coverage, rendered here from the same file.
    SDL_Surface* s = TTF_RenderText_Blended(f, "Hello Orvek", SDL_Color{255, 255, 255, 255});
    if (s == nullptr || s->w != textW || s->h != textH) {
        throw std::runtime_error("reference rendering does not match the measured size");
    }
    SDL_Surface* argb = SDL_ConvertSurfaceFormat(s, SDL_PIXELFORMAT_ARGB8888, 0);
    const auto* pixels = static_cast<const uint8_t*>(argb->pixels);
    for (int row = 0; row < textH; ++row) {
        for (int col = 0; col < textW; ++col) {
            const size_t at = (static_cast<size_t>(row) * static_cast<size_t>(argb->pitch)) +
                              (static_cast<size_t>(col) * 4);
            uint32_t p = 0;
            // The surface's pixels are a C buffer of SDL's.
            // NOLINTNEXTLINE(cppcoreguidelines-pro-bounds-pointer-arithmetic)
            std::memcpy(&p, pixels + at, 4);
            const auto a = static_cast<uint8_t>(p >> 24);
            alpha.push_back(a);
            if (a == 255) {
                ++opaqueCount;
            } else if (a > 0) {
                ++partialCount;
            }
        }
    }
    SDL_FreeSurface(argb);
    SDL_FreeSurface(s);
    TTF_CloseFont(f);
    // Halves first, each truncated toward zero.
    textX = (640 / 2) - (textW / 2);
    textY = (640 / 2) - (textH / 2);
}

namespace
{
// Whether a pixel is white at coverage `a` over one of the two backgrounds.
bool whiteOver(const Rgb& got, uint8_t a, const std::array<Rgb, 2>& under)
{
    auto near = [](int v, int want) { return std::abs(v - want) <= 3; };
    auto mix = [a](int c) { return ((255 * a) + (c * (255 - a))) / 255; };
    return std::any_of(under.begin(), under.end(), [&](const Rgb& bg) {
        return near(got.r, mix(bg.r)) && near(got.g, mix(bg.g)) && near(got.b, mix(bg.b));
    });
}
} // namespace

std::string ExpectedFrame::compare(const Image& image) const
{
    if (image.width != 640 || image.height != 640) {
        return "the image is not 640 x 640";
    }
    std::ostringstream bad;
    int mismatches = 0;
    int bluePixels = 0;
    for (int y = 0; y < 640; ++y) {
        for (int x = 0; x < 640; ++x) {
            const Rgb got = image.at(x, y);
            if (got == blue) {
                ++bluePixels;
            }
            // The disc's rim may be drawn either way; inside it blue, outside teal.
            const double d = std::hypot(x - 305, y - 375);
            const std::array<Rgb, 2> under{d <= 19.0 ? blue : teal, d < 21.5 ? blue : teal};
            uint8_t a = 0;
            if (x >= textX && x < textX + textW && y >= textY && y < textY + textH) {
                a = alpha[(static_cast<size_t>(y - textY) * static_cast<size_t>(textW)) +
                          static_cast<size_t>(x - textX)];
            }
            if (!whiteOver(got, a, under) && mismatches++ < 10) {
                bad << "(" << x << "," << y << ") is " << got.r << "," << got.g << "," << got.b
                    << " with coverage " << int(a) << "; ";
            }
        }
    }
    // A disc of radius 20 covers about 1257 pixels.
    if (bluePixels < 1100 || bluePixels > 1460) {
        bad << bluePixels << " pure blue pixels; ";
    }
    if (mismatches > 0) {
        bad << mismatches << " pixels differ from the expected frame";
    }
    return bad.str();
}

} // namespace harness
