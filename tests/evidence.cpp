#include "evidence.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <utility>

namespace harness
{
namespace
{

// The name CTest gives the case: the test program's prefix, then gtest's.
std::string ctestName(const std::string& prefix, const ::testing::TestInfo& info)
{
    return prefix + "." + info.test_suite_name() + "." + info.name();
}

// A folder name for it: parameterised cases have slashes in their names.
std::string folderName(std::string name)
{
    std::replace(name.begin(), name.end(), '/', '-');
    return name;
}

class KeepOnFailure : public ::testing::EmptyTestEventListener
{
  public:
    explicit KeepOnFailure(std::string prefix) : prefix_(std::move(prefix)) {}

    void OnTestStart(const ::testing::TestInfo& info) override
    {
        Evidence::current().start(keptUnder() / folderName(ctestName(prefix_, info)));
    }

    void OnTestEnd(const ::testing::TestInfo& info) override
    {
        Evidence& evidence = Evidence::current();
        const std::filesystem::path folder = evidence.caseFolder();
        evidence.stop();
        std::error_code ec;
        if (!info.result()->Failed()) {
            std::filesystem::remove_all(folder, ec);
            return;
        }
        if (std::filesystem::exists(folder, ec)) {
            std::cout << "What the case saw is kept in " << folder.string() << "\n";
        } else {
            std::cout << "The case kept nothing: it failed before the program ran\n";
        }
        std::cout << "To run it again alone: "
                  << shellCommand({"ctest", "--test-dir", buildTree().string(), "-R",
                                   onlyTestPattern(ctestName(prefix_, info)),
                                   "--output-on-failure"})
                  << std::endl;
    }

  private:
    std::string prefix_;
};

} // namespace

std::filesystem::path keptUnder()
{
    return EVIDENCE_DIR;
}

std::filesystem::path buildTree()
{
    return BUILD_DIR;
}

Evidence& Evidence::current()
{
    static Evidence evidence;
    return evidence;
}

void Evidence::start(const std::filesystem::path& folder)
{
    case_ = folder;
    run_ = 0;
    // What an earlier run of the same case left.
    std::error_code ec;
    std::filesystem::remove_all(case_, ec);
}

void Evidence::stop()
{
    case_.clear();
    run_ = 0;
}

void Evidence::beginRun()
{
    ++run_;
}

std::filesystem::path Evidence::runFolder() const
{
    if (case_.empty() || run_ == 0) {
        return case_;
    }
    return case_ / ("run-" + std::to_string(run_));
}

std::filesystem::path Evidence::place(const std::string& name) const
{
    if (case_.empty()) {
        return {};
    }
    const auto folder = runFolder();
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    return folder / name;
}

void Evidence::keepText(const std::string& name, const std::string& text)
{
    const auto file = place(name);
    if (!file.empty()) {
        std::ofstream(file, std::ios::binary) << text;
    }
}

void Evidence::keepFile(const std::filesystem::path& file, const std::string& name)
{
    std::error_code ec;
    if (case_.empty() || !std::filesystem::is_regular_file(file, ec)) {
        return;
    }
    std::filesystem::copy_file(file, place(name), std::filesystem::copy_options::overwrite_existing,
                               ec);
    if (ec) {
        keepText(name + ".missing", "cannot copy " + file.string() + ": " + ec.message() + "\n");
    }
}

void Evidence::keepImage(const std::string& name, const Image& image)
{
    const auto file = place(name);
    if (file.empty()) {
        return;
    }
    std::ofstream out(file, std::ios::binary);
    out << "P6\n" << image.width << " " << image.height << "\n255\n";
    for (const Rgb& p : image.pixels) {
        out.put(static_cast<char>(p.r)).put(static_cast<char>(p.g)).put(static_cast<char>(p.b));
    }
}

std::string shellCommand(const std::vector<std::string>& argv)
{
    std::string line;
    for (const auto& arg : argv) {
        if (!line.empty()) {
            line += ' ';
        }
        const bool plain =
            !arg.empty() && arg.find_first_not_of("abcdefghijklmnopqrstuvwxyz"
                                                  "ABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                                  "0123456789_./=:,+-@%") == std::string::npos;
        if (plain) {
            line += arg;
            continue;
        }
        line += '\'';
        for (const char c : arg) {
            line += c == '\'' ? std::string("'\\''") : std::string(1, c);
        }
        line += '\'';
    }
    return line;
}

std::string onlyTestPattern(const std::string& name)
{
    std::string pattern = "^";
    for (const char c : name) {
        if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) {
            pattern += '\\';
        }
        pattern += c;
    }
    // CTest's name for a parameterised case goes on with "  # GetParam() = ...".
    return pattern + "( |$)";
}

bool keepEvidenceOfFailures(const char* prefix) noexcept
{
    try {
        ::testing::UnitTest::GetInstance()->listeners().Append(new KeepOnFailure(prefix));
        return true;
    } catch (...) {
        std::cerr << "failing cases will not keep what they saw\n";
        return false;
    }
}

} // namespace harness
