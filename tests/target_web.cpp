// The web package in a browser: its index.html served on 127.0.0.1 and shown
// in Debian's headless chromium by tests/web/driver.mjs, which gives the page
// what is staged at the font's path here (a file, a directory, a dangling link
// or nothing) and reports what the page showed, printed and returned.

#include "evidence.h"
#include "frame.h"
#include "process.h"
#include "retry.h"
#include "target.h"
#include "watch.h"

#include <array>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace harness
{
namespace
{

class WebTarget : public Target
{
  public:
    explicit WebTarget(std::filesystem::path dir) : dir_(std::move(dir)) {}

    Watch watch(const Launch& run) override
    {
        std::vector<std::string> options;
        // Without a font option the page fetches the one it ships.
        if (!run.packagedFont) {
            fontArguments(options);
        }
        if (run.disturb) {
            options.emplace_back("--disturb");
        }
        // A run in which the browser lost the page's canvas context (the
        // driver's status 3) shows nothing of the program's, and one whose
        // user came too late (4) not what it was to show; it is made again.
        const Result report = runAgainIfThePlatformFailed(
            3, [&] { return drive(options); },
            [](const Result& r) -> std::string {
                if (r.status == 3) {
                    return "the browser lost the page's canvas context";
                }
                if (r.status == 4) {
                    return "the driver's clicks and keys came too late";
                }
                return "";
            });
        if (report.status != 0) {
            throw std::runtime_error("the browser driver failed (" + std::to_string(report.status) +
                                     "): " + report.err);
        }
        Watch w = read(report.out, run.disturb);
        keepWatched(w);
        return w;
    }

    std::filesystem::path fontFile() const override
    {
        return dir_ / "font" / "verdana.ttf";
    }
    // The page lays its canvas out itself.
    bool placesWindowAsAsked() const override
    {
        return false;
    }

  private:
    // One run of the driver, in a folder of its own, kept as a run of the
    // case's: its command line, report and standard error, and the files it
    // wrote (the page's console, the timeline, the screenshots) but the frame,
    // which keepWatched() keeps in a form a viewer opens.
    Result drive(const std::vector<std::string>& options)
    {
        const auto out = dir_ / ("browser-" + std::to_string(runs_++));
        std::vector<std::string> argv{NODE_BIN, WEB_DRIVER,   "--package",  WEB_PACKAGE,
                                      "--out",  out.string(), "--chromium", CHROMIUM_BIN};
        argv.insert(argv.end(), options.begin(), options.end());
        const std::vector<std::string> env{"PATH=/usr/local/bin:/usr/bin:/bin",
                                           "HOME=" + dir_.string()};
        Evidence& evidence = Evidence::current();
        evidence.beginRun();
        evidence.keepText("command.txt", shellCommand(env) + " " + shellCommand(argv) + "\n");
        Child driver(argv, dir_, env);
        Result r = driver.wait(std::chrono::seconds(180));
        evidence.keepText("report.txt", r.out);
        evidence.keepText("driver-stderr.txt", r.err);
        evidence.keepText("driver-status.txt", std::to_string(r.status) + "\n");
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(out, ec)) {
            if (entry.is_regular_file(ec) && entry.path().filename() != "frame.rgb") {
                evidence.keepFile(entry.path(), entry.path().filename().string());
            }
        }
        return r;
    }

    // What stands at fontFile() is made to stand at the font's path in the
    // page: the file's bytes, a directory, a link to nothing, or nothing.
    void fontArguments(std::vector<std::string>& argv) const
    {
        namespace fs = std::filesystem;
        std::error_code ec;
        const auto type = fs::status(fontFile(), ec).type();
        if (type == fs::file_type::regular) {
            argv.insert(argv.end(), {"--font", fontFile().string()});
        } else if (type == fs::file_type::directory) {
            argv.emplace_back("--font-directory");
        } else if (type == fs::file_type::not_found) {
            const bool link = fs::symlink_status(fontFile(), ec).type() == fs::file_type::symlink;
            argv.emplace_back(link ? "--font-link" : "--no-font");
        } else {
            throw std::runtime_error("the page cannot be given what is at " + fontFile().string());
        }
    }

    // What the driver's report has told so far.
    struct Report {
        Watch w;
        std::string context;
        int inputs = -1;
        int inputsSent = -1;
    };

    // One line of the report: its key and the rest of the line.
    static void readLine(Report& r, const std::string& key, const std::string& rest)
    {
        Watch& w = r.w;
        std::istringstream value(rest);
        if (key == "context") {
            r.context = rest;
        } else if (key == "title" && !rest.empty()) {
            w.windowSeen = true;
            w.names = {rest};
        } else if (key == "canvas") {
            value >> w.width >> w.height;
        } else if (key == "held_ms") {
            long long ms = 0;
            value >> ms;
            w.heldAtLeast = std::chrono::milliseconds(ms);
        } else if (key == "held_upper_ms") {
            long long ms = 0;
            value >> ms;
            w.heldAtMost = std::chrono::milliseconds(ms);
        } else if (key == "inputs") {
            value >> r.inputs;
        } else if (key == "inputs_sent") {
            value >> r.inputsSent;
        } else if (key == "changed") {
            value >> w.changedGrabs;
        } else if (key == "status") {
            value >> w.result.status;
        } else if (key == "stdout" && rest != "-") {
            for (size_t i = 0; i + 1 < rest.size(); i += 2) {
                w.result.out.push_back(
                    static_cast<char>(std::stoi(rest.substr(i, 2), nullptr, 16)));
            }
        } else if (key == "frame" && rest != "none") {
            w.frame = readRgb(rest, w.width, w.height);
        }
    }

    static Watch read(const std::string& report, bool disturbed)
    {
        Report r;
        std::istringstream lines(report);
        std::string key;
        while (lines >> key) {
            std::string rest;
            std::getline(lines, rest);
            if (!rest.empty() && rest.front() == ' ') {
                rest.erase(0, 1);
            }
            readLine(r, key, rest);
        }
        const int inputs = r.inputs;
        const int inputsSent = r.inputsSent;
        // The web build's SDL has no OpenGL ES: its software renderer draws
        // the frame, and its first present hands it to a 2D canvas (a run
        // that ends before presenting asks for no context). Any other context
        // would be another renderer's frame than the one the page ships.
        if (r.context != "none" && r.context != "2d") {
            throw std::runtime_error("the page's canvas got a \"" + r.context +
                                     "\" context, not the \"2d\" one SDL's software renderer "
                                     "draws into:\n" +
                                     report);
        }
        // The user of a disturbed run must have reached the page, or the run
        // shows only that the program holds its frame when left alone.
        if (disturbed && inputsSent <= 0) {
            throw std::runtime_error("the browser driver sent no clicks or keys:\n" + report);
        }
        if (disturbed && inputs < inputsSent) {
            throw std::runtime_error("the page received " + std::to_string(inputs) + " of the " +
                                     std::to_string(inputsSent) +
                                     " clicks and keys the driver sent:\n" + report);
        }
        return r.w;
    }

    static Image readRgb(const std::string& path, int width, int height)
    {
        std::ifstream in(path, std::ios::binary);
        Image img;
        img.width = width;
        img.height = height;
        for (int i = 0; i < width * height; ++i) {
            std::array<char, 3> rgb{};
            if (!in.read(rgb.data(), rgb.size())) {
                throw std::runtime_error("short frame file " + path);
            }
            img.pixels.push_back(Rgb{static_cast<unsigned char>(rgb[0]),
                                     static_cast<unsigned char>(rgb[1]),
                                     static_cast<unsigned char>(rgb[2])});
        }
        return img;
    }

    std::filesystem::path dir_;
    int runs_ = 0;
};

} // namespace

Abilities abilities()
{
    Abilities can;
    // A page has no command line or environment of the program's to set.
    can.arguments = false;
    can.environment = false;
    // SDL puts every window on the page's one canvas.
    can.countsWindows = false;
    // The package carries DejaVu Sans, cut down to what the program draws.
    can.packagedFont = true;
    return can;
}

std::unique_ptr<Target> makeTarget(const std::filesystem::path& dir)
{
    return std::make_unique<WebTarget>(dir);
}

} // namespace harness
