// The Linux program as installed, in a test's scratch folder: the .deb
// unpacked into a folder laid out as the system it is installed on, or a
// build tree installed by `cmake --install` under a prefix of the test's own.
// Either way the files lie under the prefix in GNU's installation directories
// as that build had them (a build tree may lay them out otherwise than this
// build does), and the font's link is taken out of the font's
// path, so that a test stages there what it wants; usePackagedFont() puts the
// link back.
#ifndef SIMPLE_GRAPHICS_TESTS_PACKAGE_H
#define SIMPLE_GRAPHICS_TESTS_PACKAGE_H

#include <filesystem>
#include <string>
#include <vector>

namespace harness
{

class Installation
{
  public:
    // `deb` unpacked into `dir`/root, with the font the package's link points
    // at standing there where the package's dependency puts it on this system.
    static Installation unpack(const std::string& deb, const std::filesystem::path& dir);
    // The build tree `build` installed under `dir`/opt/simple-graphics.
    static Installation install(const std::string& build, const std::filesystem::path& dir);

    // The folder the wrapper runs the program in, where its font lies.
    std::filesystem::path dataDir() const;
    // The program itself.
    std::filesystem::path program() const;
    // The wrapper, which runs the program in its data folder.
    std::filesystem::path wrapper() const;
    // The menu entry's command, with the program found in the wrapper's folder.
    std::vector<std::string> menuCommand() const;
    void usePackagedFont() const;

  private:
    // The installation's folders under its prefix, as GNUInstallDirs names them.
    struct Folders {
        std::filesystem::path bin, data, libexec;
        static Folders ofThisBuild();
        static Folders ofBuildTree(const std::filesystem::path& build);
    };
    Installation(std::filesystem::path root, std::filesystem::path prefix, Folders folders);

    std::filesystem::path root_;   // what stands for / to the installed files
    std::filesystem::path prefix_; // the installation's prefix, under root_
    Folders folders_;
    std::filesystem::path fontLink_; // what the installed link points at
};

} // namespace harness

#endif
