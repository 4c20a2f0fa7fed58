// The Linux package (.deb) unpacked into a scratch folder laid out as the
// system it is installed on: the package's files under root(), and the font
// its link points at standing where the package's dependency puts it.
#ifndef SIMPLE_GRAPHICS_TESTS_PACKAGE_H
#define SIMPLE_GRAPHICS_TESTS_PACKAGE_H

#include <filesystem>
#include <string>
#include <vector>

namespace harness
{

class UnpackedPackage
{
  public:
    // Unpacks `deb` into `dir` and takes the font link out of the font's
    // path, so that a test stages there what it wants; usePackagedFont() puts
    // the link back.
    UnpackedPackage(const std::string& deb, const std::filesystem::path& dir);
    const std::filesystem::path& root() const
    {
        return root_;
    }
    // The folder the wrapper runs the program in.
    std::filesystem::path dataDir() const
    {
        return root_ / "usr/share/simple-graphics";
    }
    // The program itself.
    std::filesystem::path program() const
    {
        return root_ / "usr/libexec/simple-graphics/simple-graphics";
    }
    // The menu entry's command, with the program found in the package's bin/.
    std::vector<std::string> menuCommand() const;
    void usePackagedFont() const;

  private:
    std::filesystem::path root_;
    std::filesystem::path fontLink_; // what the package's link points at
};

} // namespace harness

#endif
