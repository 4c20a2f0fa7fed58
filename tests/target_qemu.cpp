// The Linux package of another architecture (a row of
// platforms/debian/architectures.tsv) on a private Xvfb: the package unpacked
// in the test's scratch folder, and its program run under qemu-user
// (QEMU_BIN) in the package's data folder, as the package's wrapper runs it.
// That architecture's C library, SDL and Mesa come from this machine's
// multiarch packages of it. Every run takes seconds of emulation before its
// window shows, which the watcher waits out.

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

class QemuTarget : public Target
{
  public:
    explicit QemuTarget(const std::filesystem::path& dir)
        : package_(DEB_FILE, dir), screen_(xvfb_.display())
    {
    }

    Watch watch(const Launch& run) override
    {
        if (run.packagedFont) {
            package_.usePackagedFont();
        }
        std::vector<std::string> argv{QEMU_BIN, package_.program().string()};
        argv.insert(argv.end(), run.args.begin(), run.args.end());
        Child child(argv, package_.dataDir(), baseEnv(xvfb_.display(), run.env));
        return watchRun(screen_, child, std::chrono::seconds(120), run.disturb);
    }

    std::filesystem::path fontFile() const override
    {
        return package_.dataDir() / fontPath;
    }

  private:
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
    return std::make_unique<QemuTarget>(dir);
}

} // namespace harness
