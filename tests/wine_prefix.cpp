/*
 * Turns an installed Start menu shortcut into a command and a starting folder. startMenuProgram
 * leads: startMenuEntry finds the shortcut in the prefix, lnkinfo runs as a child process to print
 * its contents, lnkField picks two fields out of that text, and onDriveC maps the working folder
 * to a host path. A missing or second shortcut, a failed lnkinfo or an empty field ends in a
 * std::runtime_error that carries what was found.
 */
#include "wine_prefix.h"

#include "process.h"

#include <algorithm>
#include <cctype>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace harness
{
namespace
{

// The one entry in the Start menu's programs folders: all users' and, where
// Wine 8 puts a per-machine install's entries, the user's.
std::filesystem::path startMenuEntry(const std::filesystem::path& prefix)
{
    const std::filesystem::path programs = "Microsoft/Windows/Start Menu/Programs";
    std::vector<std::filesystem::path> folders{prefix / "drive_c/ProgramData" / programs};
    std::error_code ec;
    // Given an error code, a folder that cannot be opened yields an end iterator instead of a
    // throw, so a prefix without users, or a user without a programs folder, just adds no entries.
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
    // Two shortcuts fail as surely as none, since nothing here could tell which one to start.
    // Subfolders are not searched.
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

WineProgram startMenuProgram(const std::filesystem::path& prefix, const std::filesystem::path& dir)
{
    const auto entry = startMenuEntry(prefix);
    Child lnkinfo({LNKINFO_BIN, entry.string()}, dir, {"PATH=/usr/bin:/bin"});
    const Result read = lnkinfo.wait(std::chrono::seconds(30));
    if (read.status != 0) {
        throw std::runtime_error("lnkinfo could not read " + entry.string() + ":\n" + read.out +
                                 read.err);
    }
    const std::string target = lnkField(read.out, "Local path");
    const std::string folder = lnkField(read.out, "Working directory");
    if (target.empty() || folder.empty()) {
        throw std::runtime_error("the Start menu entry " + entry.string() + " names " +
                                 (target.empty() ? "no program" : "no working folder") +
                                 "; lnkinfo read:\n" + read.out);
    }
    // The command stays a Windows path, as Wine takes it, while the folder becomes a host path.
    return {target, onDriveC(prefix, folder)};
}

} // namespace harness
