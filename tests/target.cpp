#include "target.h"

namespace harness
{

void Target::stageFont(const std::string& font) const
{
    copyFont(font, fontFile());
}

} // namespace harness
