/*
 * Puts files where a program looks for its font, either a copy of a good one or something made on
 * the spot, by a named entry's function, that cannot serve as one.
 */
#include "fonts.h"

#include <algorithm>
#include <cstddef>
#include <fstream>
#include <ios>
#include <random>

namespace harness
{

void stageFont(const std::string& font, const std::filesystem::path& path)
{
    std::filesystem::create_directories(path.parent_path());
    // Without overwrite_existing the copy would throw when a file already stands at the path.
    std::filesystem::copy_file(font, path, std::filesystem::copy_options::overwrite_existing);
}

namespace
{
void writeBytes(const std::filesystem::path& p, const std::string& bytes)
{
    // Opening creates the file even for empty bytes, and the temporary stream closes at the end of
    // the statement, so the content is written out on return.
    std::ofstream(p, std::ios::binary) << bytes;
}

// The result is n bytes long even if the font is shorter: the rest stays zero.
std::string fontPrefix(size_t n)
{
    std::ifstream in(FONT_SANS, std::ios::binary);
    std::string bytes(n, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(n));
    return bytes;
}
} // namespace

// The list is built on the first call and shared after that. The functions need the parent folder
// of their path to exist, and the link needs the path itself to be free.
const std::vector<UnusableFont>& unusableFonts()
{
    static const std::vector<UnusableFont> cases{
        {"Empty", [](const auto& p) { writeBytes(p, ""); }},
        {"RandomBytes",
         [](const auto& p) {
             // The same bytes on every run.
             std::mt19937 gen(7); // NOLINT(cert-msc32-c,cert-msc51-cpp)
             std::string bytes(4096, '\0');
             // Each draw gives one byte, its low eight bits; the standard fixes mt19937's sequence
             // for a seed.
             std::generate(bytes.begin(), bytes.end(), [&gen] { return static_cast<char>(gen()); });
             writeBytes(p, bytes);
         }},
        // The header and table directory survive, the tables do not.
        {"Truncated", [](const auto& p) { writeBytes(p, fontPrefix(50000)); }},
        {"Directory", [](const auto& p) { std::filesystem::create_directory(p); }},
        {"DanglingLink",
         [](const auto& p) { std::filesystem::create_symlink(p.parent_path() / "gone.ttf", p); }},
    };
    return cases;
}

} // namespace harness
