// The Windows package's program for the Wine target: the unpacked zip's
// simple-graphics.exe, started in the test's scratch folder.

#include "wine_program.h"

namespace harness
{

WineProgram wineProgram(const std::filesystem::path& prepared,
                        const std::filesystem::path& /*prefix*/, const std::filesystem::path& dir)
{
    return {(prepared / "package/simple-graphics.exe").string(), dir};
}

} // namespace harness
