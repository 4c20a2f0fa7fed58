#include "environment.h"

#include <algorithm>
#include <cstdlib>

namespace harness
{

std::vector<std::string> baseEnv(const std::string& display, const std::vector<std::string>& extra)
{
    std::vector<std::string> env{"PATH=/usr/local/bin:/usr/bin:/bin", "DISPLAY=" + display};
    if (const char* home = std::getenv("HOME")) {
        env.push_back(std::string("HOME=") + home);
    }
    for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"}) {
        if (const char* value = std::getenv(name)) {
            env.push_back(std::string(name) + "=" + value);
        }
    }
#ifdef SIMPLE_GRAPHICS_SANITIZE
    // Under the sanitizers the runs use SDL's software renderer. With the
    // default one, Mesa leaks a few blocks in its driver and SDL unloads that
    // driver before the leak report, which can then say only "unknown module".
    env.insert(env.end(), {"SDL_RENDER_DRIVER=software", "SDL_FRAMEBUFFER_ACCELERATION=0"});
#endif
    for (const auto& e : extra) {
        const bool unset = e.find('=') == std::string::npos;
        const auto name = unset ? e + "=" : e.substr(0, e.find('=') + 1);
        env.erase(std::remove_if(env.begin(), env.end(),
                                 [&](const std::string& have) { return have.rfind(name, 0) == 0; }),
                  env.end());
        if (!unset) {
            env.push_back(e);
        }
    }
    return env;
}

std::string programPath()
{
    return SIMPLE_GRAPHICS_BIN;
}

} // namespace harness
