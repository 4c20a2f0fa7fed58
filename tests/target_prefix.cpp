// The Linux build as `cmake --install` puts it under a prefix of the test's
// own, another than the one the build was configured for (INSTALL_BUILD, the
// package's build, made for /usr), on a private Xvfb: the program started by
// the wrapper in the prefix's bin/ from a folder of the user's that holds no
// font, as after an install by hand.

#include "environment.h"
#include "fonts.h"
#include "process.h"
#include "target.h"
#include "watch.h"
#include "x11.h"

#include <stdexcept>

namespace harness
{
namespace
{

class PrefixTarget : public Target
{
  public:
    explicit PrefixTarget(std::filesystem::path dir)
        : dir_(std::move(dir)), prefix_(dir_ / "opt/simple-graphics"),
          font_(prefix_ / "share/simple-graphics" / fontPath), screen_(xvfb_.display())
    {
        Child install({CMAKE_COMMAND, "--install", INSTALL_BUILD, "--prefix", prefix_.string()},
                      dir_, {"PATH=/usr/bin:/bin"});
        const Result r = install.wait(std::chrono::seconds(60));
        if (r.status != 0) {
            throw std::runtime_error("cannot install " INSTALL_BUILD " under " + prefix_.string() +
                                     ": " + r.out + r.err);
        }
        std::filesystem::create_directories(dir_ / "home");
        // The install's link to the font, set aside so that a test stages
        // there what it wants; usePackagedFont puts it back.
        fontLink_ = std::filesystem::read_symlink(font_);
        std::filesystem::remove(font_);
    }

    Watch watch(const Launch& run) override
    {
        if (run.packagedFont) {
            // A retake finds the link the take before it made.
            std::filesystem::remove(fontFile());
            std::filesystem::create_directories(fontFile().parent_path());
            std::filesystem::create_symlink(fontLink_, fontFile());
        }
        std::vector<std::string> argv{(prefix_ / "bin/simple-graphics").string()};
        argv.insert(argv.end(), run.args.begin(), run.args.end());
        Child child(argv, dir_ / "home", baseEnv(xvfb_.display(), run.env));
        return watchRun(screen_, child, std::chrono::seconds(60), run.disturb);
    }

    std::filesystem::path fontFile() const override
    {
        return font_;
    }

  private:
    std::filesystem::path dir_;
    std::filesystem::path prefix_;
    std::filesystem::path font_; // where the program opens its font
    std::filesystem::path fontLink_;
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
    return std::make_unique<PrefixTarget>(dir);
}

} // namespace harness
