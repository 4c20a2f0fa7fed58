// A Wine prefix of a test's own and what the Windows tests read from one
// (wine_prefix.h).
#include "wine_prefix.h"

#include "harness.h"

#include <stdlib.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

namespace harness
{
namespace
{

// What every Wine run here gets (platforms/windows/wine.env).
std::vector<std::string> wineSettings()
{
    std::ifstream file(WINE_ENV);
    std::vector<std::string> settings;
    for (std::string line; std::getline(file, line);) {
        if (!line.empty() && line[0] != '#') {
            settings.push_back(line);
        }
    }
    if (settings.empty()) {
        throw std::runtime_error("no Wine settings read from " WINE_ENV);
    }
    return settings;
}

// True once the wineserver of `pid` has its socket beside its lock file.
bool serverReady(pid_t pid)
{
    std::error_code ec;
    for (const auto& fd :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        const auto target = std::filesystem::read_symlink(fd.path(), ec);
        if (!ec && target.filename() == "lock" &&
            std::filesystem::exists(target.parent_path() / "socket", ec)) {
            return true;
        }
    }
    return false;
}

// The one entry in the Start menu's programs folders: all users' and, where
// Wine 8 puts a per-machine install's entries, the user's.
std::filesystem::path startMenuFile(const std::filesystem::path& prefix)
{
    const std::filesystem::path programs = "Microsoft/Windows/Start Menu/Programs";
    std::vector<std::filesystem::path> folders{prefix / "drive_c/ProgramData" / programs};
    std::error_code ec;
    const std::filesystem::directory_iterator users(prefix / "drive_c/users", ec);
    std::transform(begin(users), end(users), std::back_inserter(folders),
                   [&](const auto& user) { return user.path() / "AppData/Roaming" / programs; });
    std::vector<std::filesystem::path> entries;
    for (const auto& folder : folders) {
        for (const auto& file : std::filesystem::directory_iterator(folder, ec)) {
            if (file.path().extension() == ".lnk") {
                entries.push_back(file.path());
            }
        }
    }
    if (entries.size() != 1) {
        std::string seen;
        for (const auto& entry : entries) {
            seen += "\n  " + entry.string();
        }
        throw std::runtime_error("expected one Start menu entry in " + prefix.string() + ", saw " +
                                 std::to_string(entries.size()) + seen);
    }
    return entries.front();
}

// A field of lnkinfo's report ("\tLocal path\t\t\t: C:\..."), empty if absent.
// lnkinfo 20240423 (Debian 13) writes each backslash of a path doubled.
std::string lnkField(const std::string& report, const std::string& name)
{
    std::istringstream lines(report);
    for (std::string line; std::getline(lines, line);) {
        const auto start = line.find_first_not_of(" \t");
        const auto colon = line.find(':');
        // After the label only blanks may stand before the line's first colon, so a longer label
        // that begins with the same words does not match. The colon in "C:" comes later and stays
        // in the value.
        if (start == std::string::npos || colon == std::string::npos ||
            line.compare(start, name.size(), name) != 0 ||
            line.find_first_not_of(" \t", start + name.size()) != colon) {
            continue;
        }
        const auto first = line.find_first_not_of(' ', colon + 1);
        std::string value = first == std::string::npos ? "" : line.substr(first);
        // The search resumes past the backslash that was kept, so four in a row become two and
        // single ones stay.
        for (auto at = value.find("\\\\"); at != std::string::npos;
             at = value.find("\\\\", at + 1)) {
            value.erase(at, 1);
        }
        return value;
    }
    return "";
}

} // namespace

std::filesystem::path onDriveC(const std::filesystem::path& prefix, const std::string& windowsPath)
{
    if (windowsPath.size() < 3 || std::tolower(static_cast<unsigned char>(windowsPath[0])) != 'c' ||
        windowsPath[1] != ':' || (windowsPath[2] != '\\' && windowsPath[2] != '/')) {
        throw std::runtime_error("not a path on drive C: \"" + windowsPath + "\"");
    }
    std::string rest = windowsPath.substr(3);
    std::replace(rest.begin(), rest.end(), '\\', '/');
    auto lower = [](std::string text) {
        std::transform(text.begin(), text.end(), text.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        return text;
    };
    std::filesystem::path path = prefix / "drive_c";
    // Goes down from drive_c one part at a time: "C:\program files" becomes drive_c/Program Files
    // if the prefix spells it so. A part without a match is appended as given, and so are those
    // below it, because a missing folder lists nothing.
    for (const auto& part : std::filesystem::path(rest)) {
        std::error_code ec;
        const std::filesystem::directory_iterator entries(path, ec);
        const auto have = std::find_if(begin(entries), end(entries), [&](const auto& entry) {
            return lower(entry.path().filename().string()) == lower(part.string());
        });
        path = have == end(entries) ? path / part : have->path();
    }
    return path;
}

WinePrefix::WinePrefix(const std::filesystem::path& prepared, std::filesystem::path dir)
    : settings_(wineSettings()), dir_(std::move(dir))
{
    if (!std::filesystem::exists(prepared / "system.reg")) {
        throw std::runtime_error("no Wine prefix readied in " + prepared.string());
    }
    // Hard links to the readied prefix, made in an instant, but for the
    // registry, which Wine rewrites in place when a file has other links.
    // Hard links need the same file system, so the copy sits beside the
    // readied prefix rather than in the test's scratch folder.
    const auto copies = prepared.parent_path() / "tests";
    std::filesystem::create_directories(copies);
    std::string templ = (copies / "prefix.XXXXXX").string();
    if (mkdtemp(templ.data()) == nullptr) {
        throw std::runtime_error("cannot make a folder for the Wine prefix");
    }
    own_ = templ;
    prefix_ = own_ / "prefix";
    Child copy({"/bin/cp", "-a", "-l", prepared.string(), prefix_.string()}, dir_,
               {"PATH=/usr/bin:/bin"});
    const Result copied = copy.wait(std::chrono::seconds(60));
    if (copied.status != 0) {
        throw std::runtime_error("cannot copy the Wine prefix: " + copied.out);
    }
    for (const char* registry : {"system.reg", "user.reg", "userdef.reg"}) {
        std::filesystem::remove(prefix_ / registry);
        std::filesystem::copy_file(prepared / registry, prefix_ / registry);
    }
    std::filesystem::create_directories(dir_ / "home");
}

WinePrefix::~WinePrefix()
{
    stopWine();
    std::error_code ignored;
    std::filesystem::remove_all(own_, ignored);
}

// Wine's own environment, with nothing written outside the test's folders.
std::vector<std::string> WinePrefix::env(const std::string& display,
                                         const std::vector<std::string>& extra) const
{
    std::vector<std::string> wine = settings_;
    wine.insert(wine.end(), {"WINEPREFIX=" + prefix_.string(), "HOME=" + (dir_ / "home").string()});
    wine.insert(wine.end(), extra.begin(), extra.end());
    return baseEnv(display, wine);
}

// The prefix's wineserver runs as the test's child rather than as the daemon
// wine would start: a daemon sits in a session of its own, and on a busy
// machine the kernel's per-session scheduling can starve it for a minute. It
// is ready once its socket stands beside its lock file. A first Windows
// command then brings up Wine's session (wineboot, services, explorer); on a
// busy machine that start-up now and then hangs, which is Wine's and not the
// program's.
bool WinePrefix::startWine()
{
    server_ = std::make_unique<Child>(
        std::vector<std::string>{WINESERVER_BIN, "--foreground", "--persistent"}, dir_, env(""),
        std::vector<int>{}, Output::discard, Evidence::current().logFile("wineserver.log"));
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (!serverReady(server_->pid()) && !server_->exited() && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (serverReady(server_->pid())) {
        Child hello({WINE_BIN, "cmd.exe", "/c", "exit"}, dir_, env(""));
        if (hello.wait(std::chrono::seconds(30)).status == 0) {
            return true;
        }
    }
    stopWine();
    return false;
}

void WinePrefix::stopWine()
{
    if (!server_) {
        return;
    }
    Child stop({WINESERVER_BIN, "--kill"}, dir_, env(""));
    stop.wait(std::chrono::seconds(30));
    server_->wait(std::chrono::seconds(30));
    server_.reset();
}

std::string windowsPathOf(const std::filesystem::path& prefix, const std::filesystem::path& file)
{
    const auto devices = prefix / "dosdevices";
    const auto whole = std::filesystem::absolute(file).lexically_normal();
    std::string drive;
    std::filesystem::path rest;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(devices, ec)) {
        const std::string name = entry.path().filename().string();
        const auto target = std::filesystem::read_symlink(entry.path(), ec);
        if (ec || name.size() != 2 || name[1] != ':') {
            continue;
        }
        const auto folder = (devices / target).lexically_normal();
        const auto inside = whole.lexically_relative(folder);
        if (inside.empty() || *inside.begin() == ".." || *inside.begin() == "." ||
            (!drive.empty() && inside.string().size() >= rest.string().size())) {
            continue;
        }
        drive = name;
        rest = inside;
    }
    if (drive.empty()) {
        throw std::runtime_error("no drive of " + prefix.string() + " holds " + file.string());
    }
    std::string path = rest.generic_string();
    std::replace(path.begin(), path.end(), '/', '\\');
    return std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(drive[0])))) +
           ":\\" + path;
}

StartMenuEntry startMenuEntry(const std::filesystem::path& prefix, const std::filesystem::path& dir)
{
    StartMenuEntry entry;
    entry.file = startMenuFile(prefix);
    Child lnkinfo({LNKINFO_BIN, entry.file.string()}, dir, {"PATH=/usr/bin:/bin"});
    const Result read = lnkinfo.wait(std::chrono::seconds(30));
    if (read.status != 0) {
        throw std::runtime_error("lnkinfo could not read " + entry.file.string() + ":\n" +
                                 read.out + read.err);
    }
    entry.report = read.out;
    entry.target = lnkField(read.out, "Local path");
    entry.folder = lnkField(read.out, "Working directory");
    return entry;
}

WineProgram startMenuProgram(const std::filesystem::path& prefix, const std::filesystem::path& dir)
{
    const StartMenuEntry entry = startMenuEntry(prefix, dir);
    if (entry.target.empty() || entry.folder.empty()) {
        throw std::runtime_error("the Start menu entry " + entry.file.string() + " names " +
                                 (entry.target.empty() ? "no program" : "no working folder") +
                                 "; lnkinfo read:\n" + entry.report);
    }
    return {entry.target, onDriveC(prefix, entry.folder)};
}

} // namespace harness
