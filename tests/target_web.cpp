// The web package in a browser: its index.html served on 127.0.0.1 and shown
// in Debian's headless chromium by tests/web/driver.mjs, which gives the page
// what is staged at the font's path here (a file, a directory, a dangling link
// or nothing) and reports what it observed of the page; the watcher judges
// that as it judges any other platform's run.

#include "harness.h"
#include "scene.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

namespace harness
{
namespace
{

// What the browser driver observed of one run, told to the judge once the
// driver has ended: the compositor's frames, each with the time it was drawn,
// the clicks and keys the page got, and the program's end, all on the page's
// clock, which the judge reads as its own.
class Page : public Observer
{
  public:
    // Whether the browser lost the page's canvas context (the driver's status
    // 3), which shows nothing of the program's.
    bool lostContext() const
    {
        return lost_;
    }

    void observe(Judge& judge, Child& driver, Clock::time_point deadline,
                 bool /*userDuringHold*/) override
    {
        program_ = Result{};
        const Result r = driver.wait(std::chrono::duration_cast<std::chrono::milliseconds>(
            std::max(deadline - Clock::now(), Clock::duration(std::chrono::seconds(1)))));
        lost_ = r.status == 3;
        if (lost_) {
            return;
        }
        if (r.status != 0) {
            throw std::runtime_error("the browser driver failed (" + std::to_string(r.status) +
                                     "): " + r.err);
        }
        tell(judge, r.out);
        Evidence::current().keepText("program-stdout.txt", program_.out);
    }

    Result result(Child& /*driver*/) override
    {
        return program_;
    }

  private:
    // A time on the page's clock, in ms since its load.
    static Clock::time_point at(double ms)
    {
        return Clock::time_point{} + std::chrono::duration_cast<Clock::duration>(
                                         std::chrono::duration<double, std::milli>(ms));
    }

    // What the driver's report says, line by line.
    struct Report {
        std::string context;
        double windowAt = 0;
        double exitAt = 0;
        std::vector<std::pair<double, std::string>> looks; // when, and which picture
        std::map<std::string, std::string> pictures;       // each picture's file
        std::vector<double> inputs;
        int clicks = 0, keys = 0;           // the page got, in all
        int clicksTaken = 0, keysTaken = 0; // the browser said it had dispatched
    };

    void readLine(Watch& w, Report& r, const std::string& key, const std::string& rest)
    {
        std::istringstream value(rest);
        if (key == "context") {
            r.context = rest;
        } else if (key == "title" && !rest.empty()) {
            w.windowSeen = true;
            w.names = {rest};
        } else if (key == "canvas") {
            value >> w.width >> w.height;
        } else if (key == "context_ms") {
            double asked = 0;
            value >> asked >> r.windowAt;
        } else if (key == "exit_ms") {
            value >> r.exitAt;
        } else if (key == "look") {
            double t = 0;
            std::string hash;
            value >> t >> hash;
            r.looks.emplace_back(t, hash);
        } else if (key == "picture") {
            std::string hash;
            std::string file;
            value >> hash >> file;
            r.pictures[hash] = file;
        } else if (key == "input_ms") {
            double t = 0;
            std::string kind;
            value >> t >> kind;
            r.inputs.push_back(t);
            ++(kind == "click" ? r.clicks : r.keys);
        } else if (key == "inputs_taken") {
            value >> r.clicksTaken >> r.keysTaken;
        } else if (key == "status") {
            value >> program_.status;
        } else if (key == "stdout" && rest != "-") {
            for (size_t i = 0; i + 1 < rest.size(); i += 2) {
                program_.out.push_back(
                    static_cast<char>(std::stoi(rest.substr(i, 2), nullptr, 16)));
            }
        }
    }

    void tell(Judge& judge, const std::string& report)
    {
        Watch& w = judge.watch();
        Report r;
        std::istringstream lines(report);
        std::string key;
        while (lines >> key) {
            std::string rest;
            std::getline(lines, rest);
            if (!rest.empty() && rest.front() == ' ') {
                rest.erase(0, 1);
            }
            readLine(w, r, key, rest);
        }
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
        // Every click and key the browser took reaches the page, and each
        // click lands on the canvas, or the driver's user is not the
        // program's.
        if (r.clicks < r.clicksTaken || r.keys < r.keysTaken) {
            throw std::runtime_error("the page got " + std::to_string(r.clicks) + " of the " +
                                     std::to_string(r.clicksTaken) + " clicks on its canvas and " +
                                     std::to_string(r.keys) + " of the " +
                                     std::to_string(r.keysTaken) + " keys the browser took:\n" +
                                     report);
        }
        if (!w.windowSeen) {
            judge.ended(at(r.exitAt));
            return;
        }
        // The frames before the program's window existed are the page's own,
        // as are those since its end (the page hides the canvas then).
        judge.notYet(at(r.windowAt));
        std::map<std::string, Image> images;
        for (const auto& [t, hash] : r.looks) {
            if (t < r.windowAt || t >= r.exitAt) {
                continue;
            }
            auto image = images.find(hash);
            if (image == images.end()) {
                image = images.emplace(hash, readRgb(r.pictures.at(hash), w.width, w.height)).first;
            }
            if (judge.frameSeen()) {
                judge.look(at(t), at(t), image->second);
            } else if (looksPresented(image->second)) {
                judge.shown(at(t), image->second);
            } else {
                judge.notYet(at(t));
            }
        }
        for (const double t : r.inputs) {
            judge.inputSent(at(t));
        }
        judge.ended(at(r.exitAt));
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
                throw std::runtime_error("short picture file " + path);
            }
            img.pixels.push_back(Rgb{static_cast<unsigned char>(rgb[0]),
                                     static_cast<unsigned char>(rgb[1]),
                                     static_cast<unsigned char>(rgb[2])});
        }
        return img;
    }

    Result program_;
    bool lost_ = false;
};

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
        if (run.userDuringHold) {
            options.emplace_back("--user-during-hold");
        }
        // A run in which the browser lost the page's canvas context shows
        // nothing of the program's, and one in which no click or key reached
        // the page while the frame was up (on a busy machine the browser may
        // take them all too late) cannot tell what the program does with
        // them: the platform spoiled the take, and the case takes it again.
        Watch w = drive(options, run.userDuringHold);
        if (page_.lostContext()) {
            w.platformFailure = "the browser lost the page's canvas context";
        } else if (run.userDuringHold && w.frame && w.inputsDuringHold == 0) {
            w.platformFailure = "no click or key reached the page while its frame was up";
        }
        return w;
    }

    std::filesystem::path fontPath() const override
    {
        return dir_ / "font" / std::filesystem::path(scene::fontPath).filename();
    }

  private:
    // One run of the driver, as a run of the case's: the driver writes what
    // it sees (the page's console, the timeline, the pictures) into the run's
    // folder as it goes.
    Watch drive(const std::vector<std::string>& options, bool userDuringHold)
    {
        Evidence& evidence = Evidence::current();
        ++runs_;
        auto out = evidence.nextRunFolder();
        if (out.empty()) {
            out = dir_ / ("browser-" + std::to_string(runs_));
        }
        std::vector<std::string> argv{
            NODE_BIN,      WEB_DRIVER,
            "--package",   WEB_PACKAGE,
            "--font-path", scene::fontPath,
            "--out",       out.string(),
            "--profile",   (dir_ / ("profile-" + std::to_string(runs_))).string(),
            "--chromium",  CHROMIUM_BIN};
        argv.insert(argv.end(), options.begin(), options.end());
        const std::vector<std::string> env{"PATH=/usr/local/bin:/usr/bin:/bin",
                                           "HOME=" + dir_.string()};
        Child driver(argv, dir_, env);
        Watch w = watchRun(page_, driver, std::chrono::seconds(180), userDuringHold);
        evidence.keepText("command.txt", shellCommand(env) + " " + shellCommand(argv) + "\n");
        return w;
    }

    // What stands at fontPath() is made to stand at the font's path in the
    // page: the file's bytes, a directory, a link to nothing, or nothing.
    void fontArguments(std::vector<std::string>& argv) const
    {
        namespace fs = std::filesystem;
        std::error_code ec;
        const auto type = fs::status(fontPath(), ec).type();
        if (type == fs::file_type::regular) {
            argv.insert(argv.end(), {"--font", fontPath().string()});
        } else if (type == fs::file_type::directory) {
            argv.emplace_back("--font-directory");
        } else if (type == fs::file_type::not_found) {
            const bool link = fs::symlink_status(fontPath(), ec).type() == fs::file_type::symlink;
            argv.emplace_back(link ? "--font-link" : "--no-font");
        } else {
            throw std::runtime_error("the page cannot be given what is at " + fontPath().string());
        }
    }

    std::filesystem::path dir_;
    Page page_;
    int runs_ = 0;
};

// A failing case keeps what it saw and says how to run it again
// (harness.h), under the name CTest gives it (CASES_PREFIX, this target's).
[[maybe_unused]] const bool keepsEvidence = keepEvidenceOfFailures(CASES_PREFIX);

} // namespace

const Abilities& abilities()
{
    static const Abilities can = [] {
        Abilities a;
        // A page has no command line or environment of the program's to set.
        a.arguments = false;
        a.environment = false;
        // SDL puts every window on the page's one canvas, which the page lays out itself.
        a.countsWindows = false;
        a.placesWindowAsAsked = false;
        // The package carries DejaVu Sans, cut down to what the program draws.
        a.packagedFont = true;
        return a;
    }();
    return can;
}

std::unique_ptr<Target> makeTarget(const std::filesystem::path& dir)
{
    return std::make_unique<WebTarget>(dir);
}

} // namespace harness
