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
    TTF_Font* f = TTF_OpenFont(font.c_str(), scene::greeting.pointSize);
    if (f == nullptr) {
        throw std::runtime_error("cannot open " + font + ": " + TTF_GetError());
    }
    TTF_SizeText(f, scene::greeting.text, &textW, &textH);
    // The greeting's coverage, rendered here from the same file (in white: only
    // its alpha is kept).
    SDL_Surface* s = TTF_RenderText_Blended(f, scene::greeting.text, SDL_Color{255, 255, 255, 255});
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
    textX = (scene::width / 2) - (textW / 2);
    textY = (scene::height / 2) - (textH / 2);
}

namespace
{
// Whether a pixel is the greeting's colour at coverage `a` over one of the
// two backgrounds.
bool greetingOver(const Rgb& got, uint8_t a, const std::array<Rgb, 2>& under)
{
    auto near = [](int v, int want) { return std::abs(v - want) <= 3; };
    auto mix = [a](int fg, int bg) { return ((fg * a) + (bg * (255 - a))) / 255; };
    const Rgb fg = scene::greeting.colour;
    return std::any_of(under.begin(), under.end(), [&](const Rgb& bg) {
        return near(got.r, mix(fg.r, bg.r)) && near(got.g, mix(fg.g, bg.g)) &&
               near(got.b, mix(fg.b, bg.b));
    });
}
} // namespace

std::string ExpectedFrame::compare(const Image& image) const
{
    if (image.width != scene::width || image.height != scene::height) {
        return "the image is " + std::to_string(image.width) + " x " +
               std::to_string(image.height) + ", not " + std::to_string(scene::width) + " x " +
               std::to_string(scene::height);
    }
    std::ostringstream bad;
    int mismatches = 0;
    int bluePixels = 0;
    const auto& disc = scene::disc;
    for (int y = 0; y < scene::height; ++y) {
        for (int x = 0; x < scene::width; ++x) {
            const Rgb got = image.at(x, y);
            if (got == disc.colour) {
                ++bluePixels;
            }
            // The disc's rim may be drawn either way; inside it blue, outside teal.
            const double d = std::hypot(x - disc.centreX, y - disc.centreY);
            const std::array<Rgb, 2> under{d <= disc.radius - 1.0 ? disc.colour : scene::background,
                                           d < disc.radius + 1.5 ? disc.colour : scene::background};
            uint8_t a = 0;
            if (x >= textX && x < textX + textW && y >= textY && y < textY + textH) {
                a = alpha[(static_cast<size_t>(y - textY) * static_cast<size_t>(textW)) +
                          static_cast<size_t>(x - textX)];
            }
            if (!greetingOver(got, a, under) && mismatches++ < 10) {
                bad << "(" << x << "," << y << ") is " << got.r << "," << got.g << "," << got.b
                    << " with coverage " << int(a) << "; ";
            }
        }
    }
    // A disc covers about pi r^2 pixels, 1257 for a radius of 20; its rim,
    // about 2 pi r of them, may be drawn or not, and somewhat more is allowed.
    const double pi = std::acos(-1.0);
    const double area = pi * disc.radius * disc.radius;
    const double rim = 1.5 * 2.0 * pi * disc.radius;
    if (bluePixels < area - rim || bluePixels > area + rim) {
        bad << bluePixels << " pure blue pixels, expected " << std::lround(area) << " or so; ";
    }
    if (mismatches > 0) {
        bad << mismatches << " pixels differ from the expected frame";
    }
    return bad.str();
}

} // namespace harness
