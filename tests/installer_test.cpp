// The Windows installer's own cases, under Wine, each in a prefix of its own
// copied from one that platforms/windows/wine-prepare.sh readied in WINE_DIR
// (prefix: the package installed; prefix.bare: as it was before), a row each
// below. What the installer should have done is read from the installer's
// own tables (msiinfo), which platforms/windows/check.sh holds to the
// build's values.
//
//   installed    its files, its Start menu entry and its "Apps & features"
//                entry (the Uninstall key) are there
//   reinstalled  installing the same version again leaves one entry
//   upgraded     installing it over an earlier version (this installer with a
//                lower version and a product code of its own) replaces that:
//                one entry, this version's
//   removed      msiexec /x leaves nothing of its own: no file, folder,
//                shortcut or registry key that the bare prefix did not have
//
// Each call into Wine is a run of the case's (harness.h): what it wrote,
// and an msiexec run's log, go into the case's folder as they come. A call
// that Wine itself spoiled is taken again (harness.h).

#include "harness.h"
#include "wine_prefix.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <fstream>
#include <iterator>
#include <map>
#include <ostream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

using namespace harness;

namespace
{

// Where the installer installs the program, as the Uninstall key and the
// Start menu entry name it.
constexpr const char* installFolder = "C:\\Program Files\\simple-graphics";
constexpr const char* uninstallKey =
    "HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

std::string withoutCarriageReturns(std::string text)
{
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    return text;
}

std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(withoutCarriageReturns(text));
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

std::string joined(const std::vector<std::string>& lines)
{
    std::string text;
    for (const auto& line : lines) {
        text += line + "\n";
    }
    return text;
}

std::string lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// One of this system's tools (msitools'), which must succeed.
std::string tool(const std::vector<std::string>& argv, const std::filesystem::path& cwd)
{
    Child child(argv, cwd, {"PATH=/usr/bin:/bin"});
    const Result r = child.wait(std::chrono::seconds(120));
    if (r.status != 0) {
        throw std::runtime_error(shellCommand(argv) + " ended with status " +
                                 std::to_string(r.status) + ":\n" + r.out + r.err);
    }
    return r.out;
}

// The registry as `wine reg query KEY /s` lists it: each key, in order, with
// its values, each of a type ("REG_SZ").
// (cppcheck does not see the values' members read through the map.)
struct RegistryValue {
    // cppcheck-suppress unusedStructMember
    std::string type;
    // cppcheck-suppress unusedStructMember
    std::string data;
};
struct RegistryKey {
    std::string name;
    std::map<std::string, RegistryValue> values;
};

std::vector<RegistryKey> parseRegistry(const std::string& listing)
{
    std::vector<RegistryKey> keys;
    const std::string gap = "    ";
    for (const auto& line : linesOf(listing)) {
        if (line.rfind("HKEY_", 0) == 0) {
            keys.push_back({line, {}});
        } else if (!keys.empty() && line.rfind(gap, 0) == 0) {
            const std::string rest = line.substr(gap.size());
            const auto name = rest.find(gap);
            if (name == std::string::npos) {
                continue;
            }
            const std::string typed = rest.substr(name + gap.size());
            const auto type = typed.find(gap);
            keys.back().values[rest.substr(0, name)] = {
                typed.substr(0, type),
                type == std::string::npos ? "" : typed.substr(type + gap.size())};
        }
    }
    return keys;
}

// A value of a key of the listing, empty where it has none.
std::string valueOf(const std::vector<RegistryKey>& keys, const std::string& key,
                    const std::string& name)
{
    for (const auto& k : keys) {
        const auto found = k.values.find(name);
        if (k.name == key && found != k.values.end()) {
            return found->second.data;
        }
    }
    return "";
}

// The keys of the listing whose string value `name` is `data`.
std::vector<std::string> keysWhere(const std::vector<RegistryKey>& keys, const std::string& name,
                                   const std::string& data)
{
    std::vector<std::string> named;
    for (const auto& k : keys) {
        const auto found = k.values.find(name);
        if (found != k.values.end() && found->second.type == "REG_SZ" &&
            found->second.data == data) {
            named.push_back(k.name);
        }
    }
    return named;
}

// The product, as the installer's Property table has it.
struct Product {
    std::string name, version, publisher, code;
};

Product productOf(const std::filesystem::path& msi, const std::filesystem::path& dir)
{
    std::map<std::string, std::string> property;
    for (const auto& line : linesOf(tool({MSIINFO_BIN, "export", msi.string(), "Property"}, dir))) {
        const auto tab = line.find('\t');
        if (tab != std::string::npos) {
            property[line.substr(0, tab)] = line.substr(tab + 1);
        }
    }
    Product p{property["ProductName"], property["ProductVersion"], property["Manufacturer"],
              property["ProductCode"]};
    if (p.name.empty() || p.version.empty() || p.code.empty()) {
        throw std::runtime_error("no product named in " + msi.string());
    }
    return p;
}

// A call into Wine, and what spoiled it where Wine did.
struct WineCall {
    Result result;
    std::string platformFailure;
};

// One case's prefix and what it does there.
class InstallerRun
{
  public:
    explicit InstallerRun(const std::filesystem::path& prepared)
        : product_(productOf(INSTALLER, dir_.path())), prefix_(prepared, dir_.path())
    {
        Evidence::current().keepFile(std::filesystem::path(WINE_DIR) / "prepare.log",
                                     "wine-prepare.log");
    }

    const Product& product() const
    {
        return product_;
    }
    const std::filesystem::path& prefix() const
    {
        return prefix_.path();
    }
    // Wine, and every process of its, ended: what it wrote is in the
    // prefix's files.
    void stopWine()
    {
        prefix_.stopWine();
    }

    // A file of the case's: in its folder (kept when it fails), or in the
    // scratch folder outside a case.
    std::filesystem::path kept(const std::string& name)
    {
        const auto file = Evidence::current().logFile(name);
        return file.empty() ? dir_.path() / name : file;
    }
    void keep(const std::string& name, const std::string& text)
    {
        std::ofstream(kept(name), std::ios::binary) << text;
    }

    // A silent msiexec run (/i or /x) on `msi`, its log kept; Wine ended
    // after it, as the installer's session ends. A run that failed without
    // writing its log never started the installer: that is Wine's, and
    // spoils the take.
    void msiexec(const std::string& action, const std::filesystem::path& msi)
    {
        std::filesystem::path log;
        const WineCall call = retakes_.next([&] {
            auto folder = Evidence::current().nextRunFolder();
            folder = folder.empty() ? dir_.path() : folder;
            std::filesystem::create_directories(folder);
            log = folder / "msiexec.log";
            std::filesystem::remove(log);
            WineCall c = wine({"msiexec", action, windowsPathOf(prefix(), msi), "/qn", "/l*v",
                               windowsPathOf(prefix(), log)});
            prefix_.stopWine();
            std::error_code ec;
            const bool wroteLog =
                std::filesystem::exists(log, ec) && std::filesystem::file_size(log, ec) > 0;
            if (c.platformFailure.empty() && c.result.status != 0 && !wroteLog) {
                c.platformFailure = "msiexec " + action + " " + msi.string() +
                                    " ended with status " + std::to_string(c.result.status) +
                                    " before the installer started";
            }
            return c;
        });
        if (!call.platformFailure.empty()) {
            throw std::runtime_error(call.platformFailure);
        }
        if (call.result.status != 0) {
            throw std::runtime_error("msiexec " + action + " " + msi.string() +
                                     " ended with status " + std::to_string(call.result.status) +
                                     " (its log: " + log.string() + ")");
        }
    }

    // The registry under `key`, a key that is in every prefix: a query of
    // it that fails is Wine's failure to answer, not an answer of "none",
    // and what it holds is then not known. The listing is kept as `name`.
    std::vector<RegistryKey> registry(const std::string& key, const std::string& name)
    {
        const WineCall call = retakes_.next([&] {
            WineCall c = wine({"reg", "query", key, "/s"});
            if (c.platformFailure.empty() && c.result.status != 0) {
                c.platformFailure = "wine reg query '" + key + "' /s ended with status " +
                                    std::to_string(c.result.status);
                prefix_.stopWine();
            }
            return c;
        });
        if (!call.platformFailure.empty()) {
            throw std::runtime_error(call.platformFailure +
                                     "; what the registry holds is not known");
        }
        keep(name, call.result.out);
        return parseRegistry(call.result.out);
    }

    // The Uninstall keys whose DisplayName is the product's.
    std::vector<std::string> entries()
    {
        return keysWhere(registry(uninstallKey, "uninstall.txt"), "DisplayName", product_.name);
    }

  private:
    // A run of the case's: Wine, started where it is not up, running
    // `args`. A start-up that hung spoils the take.
    WineCall wine(const std::vector<std::string>& args)
    {
        if (!prefix_.wineRunning() && !prefix_.startWine()) {
            return {{}, "Wine's start-up hung"};
        }
        std::vector<std::string> argv{WINE_BIN};
        argv.insert(argv.end(), args.begin(), args.end());
        Child child(argv, dir_.path(), prefix_.env(""));
        keepRunOf(child);
        return {child.wait(std::chrono::seconds(120)), ""};
    }

    TempDir dir_;
    Product product_;
    WinePrefix prefix_;
    Retakes retakes_;
};

// The files, the Start menu entry and the entry in "Apps & features" of this
// version.
// Most of the figure is the branches inside gtest's EXPECT macros.
// NOLINTNEXTLINE(readability-function-cognitive-complexity)
void checkInstalled(InstallerRun& in)
{
    const Product& p = in.product();
    std::vector<std::string> wanted;
    for (const auto& line : linesOf(tool({MSIEXTRACT_BIN, "--list", INSTALLER}, in.kept("")))) {
        const std::string under = "simple-graphics/";
        const auto at = line.rfind(under);
        wanted.push_back(at == std::string::npos ? line : line.substr(at + under.size()));
    }
    std::sort(wanted.begin(), wanted.end());
    std::vector<std::string> seen;
    const auto folder = onDriveC(in.prefix(), installFolder);
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (it->symlink_status().type() == std::filesystem::file_type::regular) {
            seen.push_back(it->path().lexically_relative(folder).generic_string());
        }
    }
    std::sort(seen.begin(), seen.end());
    in.keep("files-wanted.txt", joined(wanted));
    in.keep("files-seen.txt", joined(seen));
    std::vector<std::string> missing;
    std::vector<std::string> extra;
    std::set_difference(wanted.begin(), wanted.end(), seen.begin(), seen.end(),
                        std::back_inserter(missing));
    std::set_difference(seen.begin(), seen.end(), wanted.begin(), wanted.end(),
                        std::back_inserter(extra));
    EXPECT_EQ(seen, wanted) << "the installed files in " << folder.string()
                            << " are not the installer's (files-wanted.txt, files-seen.txt); "
                            << "missing:\n"
                            << joined(missing) << "not the installer's:\n"
                            << joined(extra);

    const auto uninstall = in.registry(uninstallKey, "uninstall.txt");
    const std::string key = std::string(uninstallKey) + "\\" + p.code;
    EXPECT_EQ(keysWhere(uninstall, "DisplayName", p.name), std::vector<std::string>{key})
        << "Uninstall keys named \"" << p.name << "\" (uninstall.txt)";
    EXPECT_EQ(valueOf(uninstall, key, "DisplayVersion"), p.version) << "DisplayVersion";
    EXPECT_EQ(valueOf(uninstall, key, "Publisher"), p.publisher) << "Publisher";
    EXPECT_EQ(valueOf(uninstall, key, "UninstallString"), "MsiExec.exe /X" + p.code)
        << "UninstallString";
    EXPECT_EQ(valueOf(uninstall, key, "InstallLocation"), std::string(installFolder) + "\\")
        << "InstallLocation";

    // The entry's icon: Windows shows the product's registered icon.
    const auto products =
        in.registry("HKLM\\Software\\Classes\\Installer\\Products", "products.txt");
    const auto named = keysWhere(products, "ProductName", p.name);
    std::vector<std::string> icons;
    std::transform(named.begin(), named.end(), std::back_inserter(icons),
                   [&](const std::string& k) { return valueOf(products, k, "ProductIcon"); });
    icons.erase(std::remove(icons.begin(), icons.end(), ""), icons.end());
    EXPECT_FALSE(icons.empty()) << "no icon registered for \"" << p.name << "\" (products.txt)";
    for (const auto& icon : icons) {
        const auto file = onDriveC(in.prefix(), icon);
        EXPECT_TRUE(std::filesystem::is_regular_file(file))
            << "the registered icon " << icon << " is not there (" << file.string() << ")";
    }

    const StartMenuEntry entry = startMenuEntry(in.prefix(), in.kept(""));
    in.keep("shortcut.txt", entry.report);
    EXPECT_EQ(entry.file.filename().string(), p.name + ".lnk") << "the Start menu entry's name";
    EXPECT_EQ(entry.target, std::string(installFolder) + "\\simple-graphics.exe")
        << "the Start menu entry's program (shortcut.txt)";
    std::string start = entry.folder;
    if (!start.empty() && start.back() == '\\') {
        start.pop_back();
    }
    EXPECT_EQ(start, installFolder) << "the Start menu entry's working folder (shortcut.txt)";
}

// The earlier version: this installer with version 0.0.1, a product code and
// a package code of its own.
constexpr const char* earlierCode = "{0E4A1A7C-6A43-4B8B-9C55-2D0C5B1E9F01}";
constexpr const char* earlierPackageCode = "{0E4A1A7C-6A43-4B8B-9C55-2D0C5B1E9F02}";

std::filesystem::path earlierInstaller(InstallerRun& in)
{
    auto earlier = in.kept("earlier.msi");
    std::filesystem::copy_file(INSTALLER, earlier,
                               std::filesystem::copy_options::overwrite_existing);
    const auto dir = in.kept("");
    const std::array<std::pair<std::string, std::string>, 2> properties{
        {{"ProductVersion", "0.0.1"}, {"ProductCode", earlierCode}}};
    for (const auto& [property, value] : properties) {
        std::string query = "UPDATE Property SET Value = '";
        query += value;
        query += "' WHERE Property = '";
        query += property;
        query += "'";
        tool({MSIBUILD_BIN, earlier.string(), "-q", query}, dir);
    }
    const auto tables = in.kept("earlier");
    std::filesystem::create_directories(tables);
    tool({MSIDUMP_BIN, "--tables", "--directory", ".", earlier.string()}, tables);
    // The summary's revision number (9) is the package code.
    const auto summary = tables / "_SummaryInformation.idt";
    std::ifstream read(summary, std::ios::binary);
    std::string text;
    for (std::string line; std::getline(read, line);) {
        if (line.rfind("9\t", 0) == 0) {
            line = std::string("9\t") + earlierPackageCode + "\r";
        }
        text += line;
        text += '\n';
    }
    read.close();
    std::ofstream(summary, std::ios::binary) << text;
    tool({MSIBUILD_BIN, earlier.string(), "-i", summary.string()}, dir);
    return earlier;
}

// Every file and folder under `drive`, relative to it.
std::set<std::string> everythingOn(const std::filesystem::path& drive)
{
    std::set<std::string> found;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(drive, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        found.insert(it->path().lexically_relative(drive).generic_string());
    }
    return found;
}

// A product code as Windows Installer packs it in the registry: each part
// reversed (8, 4 and 4 digits), then the 8 bytes each with its digits swapped.
std::string packed(const std::string& hex)
{
    auto reversed = [&](size_t at, size_t n) {
        std::string part = hex.substr(at, n);
        std::reverse(part.begin(), part.end());
        return part;
    };
    std::string code = reversed(0, 8) + reversed(8, 4) + reversed(12, 4);
    for (size_t i = 16; i + 1 < hex.size(); i += 2) {
        code += std::string{hex[i + 1], hex[i]};
    }
    return code;
}

void checkRemoved(InstallerRun& in)
{
    const Product& p = in.product();
    // Every file and folder on C: as it was before the install, but for
    // Windows' own installer folder, which Wine makes on a first install.
    in.stopWine();
    const auto before = everythingOn(std::filesystem::path(WINE_DIR) / "prefix.bare/drive_c");
    const auto after = everythingOn(in.prefix() / "drive_c");
    in.keep("files-before.txt", joined({before.begin(), before.end()}));
    in.keep("files-after.txt", joined({after.begin(), after.end()}));
    std::vector<std::string> left;
    std::set_difference(after.begin(), after.end(), before.begin(), before.end(),
                        std::back_inserter(left));
    left.erase(std::remove(left.begin(), left.end(), "windows/Installer"), left.end());
    EXPECT_EQ(joined(left), "") << "the uninstall left files and folders behind";

    // No registry key or value that names the product: its name, its
    // folder, its product code or that code as Windows Installer packs it.
    std::string hex;
    std::copy_if(p.code.begin(), p.code.end(), std::back_inserter(hex),
                 [](char c) { return c != '{' && c != '}' && c != '-'; });
    const std::string bare = p.code.substr(1, p.code.size() - 2);
    std::vector<std::string> words{p.name, "simple-graphics", hex, bare, packed(hex)};
    std::transform(words.begin(), words.end(), words.begin(), lower);
    std::vector<std::string> named;
    for (const char* file : {"system.reg", "user.reg"}) {
        const auto registry = in.prefix() / file;
        in.keep(file, [&] {
            std::ifstream read(registry, std::ios::binary);
            return std::string(std::istreambuf_iterator<char>(read), {});
        }());
        std::ifstream read(registry, std::ios::binary);
        for (std::string line; std::getline(read, line);) {
            const std::string l = lower(line);
            if (std::any_of(words.begin(), words.end(), [&](const std::string& word) {
                    return l.find(word) != std::string::npos;
                })) {
                named.push_back(std::string(file) + ": " + withoutCarriageReturns(line));
            }
        }
    }
    EXPECT_EQ(joined(named), "") << "the uninstall left registry keys or values behind";
    EXPECT_EQ(in.entries(), std::vector<std::string>{})
        << "the Uninstall key is still there (uninstall.txt)";
}

struct InstallerCase {
    const char* name = nullptr;
    const char* prepared = nullptr; // the readied prefix it starts from
    void (*run)(InstallerRun&) = nullptr;
};

void PrintTo(const InstallerCase& c, std::ostream* os)
{
    *os << c.name;
}

constexpr std::array<InstallerCase, 4> cases{{
    {"installed", "prefix", checkInstalled},
    {"reinstalled", "prefix",
     [](InstallerRun& in) {
         in.msiexec("/i", INSTALLER);
         checkInstalled(in);
     }},
    {"upgraded", "prefix.bare",
     [](InstallerRun& in) {
         in.msiexec("/i", earlierInstaller(in));
         EXPECT_EQ(in.entries(),
                   std::vector<std::string>{std::string(uninstallKey) + "\\" + earlierCode})
             << "Uninstall keys named \"" << in.product().name
             << "\" after the earlier version's install (uninstall.txt)";
         in.msiexec("/i", INSTALLER);
         checkInstalled(in);
     }},
    {"removed", "prefix",
     [](InstallerRun& in) {
         in.msiexec("/x", INSTALLER);
         checkRemoved(in);
     }},
}};

class Installer : public ::testing::TestWithParam<InstallerCase>
{
};

TEST_P(Installer, DoesWhatItsTablesSay)
{
    InstallerRun in(std::filesystem::path(WINE_DIR) / GetParam().prepared);
    GetParam().run(in);
}

INSTANTIATE_TEST_SUITE_P(Cases, Installer, ::testing::ValuesIn(cases),
                         [](const auto& tp) { return std::string(tp.param.name); });

// A failing case keeps what it saw and says how to run it again (harness.h).
[[maybe_unused]] const bool keepsEvidence = keepEvidenceOfFailures(CASES_PREFIX);

} // namespace
