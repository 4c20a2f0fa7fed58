// Font fixtures: a good font put where a program opens it (scene::fontPath
// below its working folder, or where a target says), and files that stand
// there without being a usable font.
#ifndef SIMPLE_GRAPHICS_TESTS_FONTS_H
#define SIMPLE_GRAPHICS_TESTS_FONTS_H

#include "scene.h"

#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace harness
{

// Copies the font file `font` to `path`, making its folders.
void stageFont(const std::string& font, const std::filesystem::path& path);

// Files at the font's path that are no usable font.
struct UnusableFont {
    const char* name = nullptr;
    std::function<void(const std::filesystem::path&)> make;
};
const std::vector<UnusableFont>& unusableFonts();
inline void PrintTo(const UnusableFont& c, std::ostream* os)
{
    *os << c.name;
}

} // namespace harness

#endif
