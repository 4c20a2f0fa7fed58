// The Linux build on an X server: a private Xvfb, the font below the
// program's working directory.

#include "environment.h"
#include "fonts.h"
#include "process.h"
#include "target.h"
#include "watch.h"
#include "x11.h"

namespace harness
{
namespace
{

class X11Target : public Target
{
  public:
    explicit X11Target(std::filesystem::path dir) : dir_(std::move(dir)), screen_(xvfb_.display())
    {
    }

    Watch watch(const Launch& run) override
    {
        std::vector<std::string> argv{programPath()};
        argv.insert(argv.end(), run.args.begin(), run.args.end());
        Child child(argv, dir_, baseEnv(xvfb_.display(), run.env));
        return watchRun(screen_, child, std::chrono::seconds(60), run.disturb);
    }

    std::filesystem::path fontFile() const override
    {
        return dir_ / fontPath;
    }

  private:
    std::filesystem::path dir_;
    Xvfb xvfb_;
    XScreen screen_;
};

} // namespace

Abilities abilities()
{
    return {};
}

std::unique_ptr<Target> makeTarget(const std::filesystem::path& dir)
{
    return std::make_unique<X11Target>(dir);
}

} // namespace harness
