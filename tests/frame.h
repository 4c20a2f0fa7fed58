// The frame a correct run shows: images of the window as read back from a
// display server, the scene's colours, and the expected picture to compare
// such an image with.
#ifndef SIMPLE_GRAPHICS_TESTS_FRAME_H
#define SIMPLE_GRAPHICS_TESTS_FRAME_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace harness
{

struct Rgb {
    int r, g, b;
    bool operator==(const Rgb& o) const
    {
        return r == o.r && g == o.g && b == o.b;
    }
};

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

inline const Rgb teal{0, 128, 128};
inline const Rgb blue{0, 0, 255};
inline const Rgb white{255, 255, 255};

} // namespace harness

#endif
