#include "target.h"

#include <cstdlib>
#include <map>
#include <stdexcept>

namespace harness
{

namespace
{
std::map<std::string, MakeTarget>& targets()
{
    static std::map<std::string, MakeTarget> all;
    return all;
}
} // namespace

void Target::stageFont(const std::string& font) const
{
    std::filesystem::create_directories(fontFile().parent_path());
    std::filesystem::copy_file(font, fontFile(), std::filesystem::copy_options::overwrite_existing);
}

bool registerTarget(const std::string& name, MakeTarget make)
{
    return targets().emplace(name, std::move(make)).second;
}

std::unique_ptr<Target> makeTarget(const std::filesystem::path& dir)
{
    const char* name = std::getenv("SIMPLE_GRAPHICS_TARGET");
    const std::string wanted = name != nullptr && *name != '\0' ? name : "x11";
    const auto it = targets().find(wanted);
    if (it == targets().end())
        throw std::runtime_error("no target " + wanted);
    return it->second(dir);
}

} // namespace harness
