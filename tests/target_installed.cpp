// The Linux package as installed, on a private Xvfb: the package unpacked in
// the test's scratch folder, and the program started as the menu starts it,
// by its menu entry's command, found in the package's bin/ (the wrapper),
// from a folder of the user's that holds no font.

#include "environment.h"
#include "fonts.h"
#include "package.h"
#include "process.h"
#include "target.h"
#include "watch.h"
#include "x11.h"

namespace harness
{
namespace
{

class InstalledTarget : public Target
{
  public:
    explicit InstalledTarget(std::filesystem::path dir)
        : dir_(std::move(dir)), package_(SIMPLE_GRAPHICS_DEB, dir_), screen_(xvfb_.display())
    {
        std::filesystem::create_directories(dir_ / "home");
    }

    Watch watch(const Launch& run) override
    {
        if (run.packagedFont) {
            package_.usePackagedFont();
        }
        std::vector<std::string> argv = package_.menuCommand();
        argv.insert(argv.end(), run.args.begin(), run.args.end());
        Child child(argv, dir_ / "home", baseEnv(xvfb_.display(), run.env));
        return watchRun(screen_, child, std::chrono::seconds(60), run.disturb);
    }

    std::filesystem::path fontFile() const override
    {
        return package_.dataDir() / fontPath;
    }

  private:
    std::filesystem::path dir_;
    UnpackedPackage package_;
    Xvfb xvfb_;
    XScreen screen_;
};

} // namespace

Abilities abilities()
{
    Abilities can;
    can.packagedFont = true;
    return can;
}

std::unique_ptr<Target> makeTarget(const std::filesystem::path& dir)
{
    return std::make_unique<InstalledTarget>(dir);
}

} // namespace harness
