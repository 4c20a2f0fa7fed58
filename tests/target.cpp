/*
 * Copies a test's font to where the concrete target's fontFile() points.
 */
#include "target.h"

#include "fonts.h"

namespace harness
{

void Target::stageFont(const std::string& font) const
{
    copyFont(font, fontFile());
}

} // namespace harness
