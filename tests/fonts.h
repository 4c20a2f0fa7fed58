// Font fixtures: where the program looks for its font, copies of a good font
// put there, and files that stand there without being a usable font.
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

// Where the program looks for its font, relative to its working directory.
using scene::fontPath;

// Copies a font file to the place the program opens inside `dir`.
void stageFont(const std::filesystem::path& dir, const std::string& font);
// Copies a font file to `file`, making its folders.
void copyFont(const std::string& font, const std::filesystem::path& file);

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
