#include "target.h"

namespace harness
{

void Target::stageFont(const std::string& font) const
{
    std::filesystem::create_directories(fontFile().parent_path());
    std::filesystem::copy_file(font, fontFile(), std::filesystem::copy_options::overwrite_existing);
}

} // namespace harness
