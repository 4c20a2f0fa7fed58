// The frame a correct run shows: images of the window as read back from a
// display server, and the expected picture to compare such an image with
// (its colours are the scene's, scene.h).
#ifndef SIMPLE_GRAPHICS_TESTS_FRAME_H
#define SIMPLE_GRAPHICS_TESTS_FRAME_H

#include "scene.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace harness
{

using scene::Rgb;

struct Image {
    int width = 0;
    int height = 0;
    std::vector<Rgb> pixels;
    const Rgb& at(int x, int y) const
    {
        return pixels[(static_cast<size_t>(y) * static_cast<size_t>(width)) +
                      static_cast<size_t>(x)];
    }
};

// The frame a correct run shows, worked out independently of the program from
// the font file the run was given.
struct ExpectedFrame {
    explicit ExpectedFrame(const std::string& font);
    int textX = 0, textY = 0, textW = 0, textH = 0;
    std::vector<uint8_t> alpha; // the greeting's coverage, textW x textH
    int opaqueCount = 0;        // strokes at full coverage
    int partialCount = 0;       // anti-aliased edge pixels
    // Returns a description of what differs, empty when the image matches.
    std::string compare(const Image& image) const;
};

} // namespace harness

#endif
