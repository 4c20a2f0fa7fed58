#include "watch.h"

#include "evidence.h"

#include <algorithm>
#include <sstream>
#include <thread>

namespace harness
{

namespace
{

std::chrono::milliseconds between(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(to - from);
}

// Whether `img`, a part of the window at (x, y), shows what `frame` shows there.
bool showsPartOf(const Image& frame, const Image& img, int x, int y)
{
    for (int j = 0; j < img.height; ++j) {
        for (int i = 0; i < img.width; ++i) {
            if (x + i >= frame.width || y + j >= frame.height ||
                !(img.at(i, j) == frame.at(x + i, y + j))) {
                return false;
            }
        }
    }
    return true;
}

std::string describeChange(const Image& frame, const Image& img, int x, int y,
                           std::chrono::milliseconds since)
{
    std::ostringstream out;
    out << img.width << " x " << img.height << " look " << since.count() << " ms into the hold";
    for (int j = 0; j < img.height; ++j) {
        for (int i = 0; i < img.width; ++i) {
            if (x + i < frame.width && y + j < frame.height &&
                !(img.at(i, j) == frame.at(x + i, y + j))) {
                const Rgb& now = img.at(i, j);
                out << ": (" << x + i << "," << y + j << ") became " << now.r << "," << now.g << ","
                    << now.b;
                return out.str();
            }
        }
    }
    return out.str();
}

// Keeps what a run showed and returned in the running case's evidence:
// watch.txt and frame.ppm (its output is there already).
void keepWatched(const Watch& w)
{
    Evidence& evidence = Evidence::current();
    std::ostringstream out;
    out << "window seen: " << (w.windowSeen ? "yes" : "no") << "\n"
        << "windows shown: " << w.shownWindows << "\n"
        << "names:";
    for (const auto& name : w.names) {
        out << " \"" << name << "\"";
    }
    out << "\nposition: ";
    if (w.position) {
        out << w.position->first << "," << w.position->second;
    } else {
        out << "unknown";
    }
    out << "\nsize: " << w.width << " x " << w.height << "\n"
        << "frame: " << (w.frame ? "frame.ppm" : "none") << "\n"
        << "held (at least-at most): " << w.heldAtLeast.count() << "-" << w.heldAtMost.count()
        << " ms\n"
        << "changed looks: " << w.changedGrabs << "\n"
        << "first change: " << w.firstChange << "\n"
        << "clicks and keys sent: " << w.inputsSent << ", during the hold " << w.inputsDuringHold
        << "\n"
        << "status: " << w.result.status << "\n";
    evidence.keepText("watch.txt", out.str());
    if (w.frame) {
        evidence.keepImage("frame.ppm", *w.frame);
    }
}

} // namespace

bool looksPresented(const Image& img)
{
    return img.width > 0 && img.height > 0 && img.at(0, 0) == teal &&
           img.at(img.width - 1, 0) == teal && img.at(0, img.height - 1) == teal &&
           img.at(img.width - 1, img.height - 1) == teal;
}

void Judge::notYet(Clock::time_point asked)
{
    if (!w_.frame) {
        notYet_ = asked;
    }
}

void Judge::shown(Clock::time_point since, const Image& frame)
{
    w_.frame = frame;
    firstBack_ = since;
    lastSight_ = since;
}

void Judge::look(Clock::time_point asked, Clock::time_point back, const Image& img, int x, int y)
{
    if (!w_.frame) {
        return;
    }
    const auto since = between(firstBack_, asked);
    // A change counts only once the frame is seen again after it: what
    // follows the last sight of the frame is the program letting go.
    if (showsPartOf(*w_.frame, img, x, y)) {
        w_.heldAtLeast = std::max(w_.heldAtLeast, since);
        lastSight_ = std::max(lastSight_, asked);
        if (w_.changedGrabs == 0) {
            w_.firstChange = pendingChange_;
        }
        w_.changedGrabs += changesSinceSeen_;
        changesSinceSeen_ = 0;
        goneBack_.reset();
    } else {
        if (!goneBack_) {
            goneBack_ = back;
        }
        if (changesSinceSeen_++ == 0) {
            pendingChange_ = describeChange(*w_.frame, img, x, y, since);
        }
    }
}

void Judge::inputSent(Clock::time_point at)
{
    ++w_.inputsSent;
    inputs_.push_back(at);
}

void Judge::ended(Clock::time_point end)
{
    if (!w_.frame) {
        return;
    }
    w_.heldAtMost = between(notYet_, goneBack_.value_or(end));
    w_.inputsDuringHold = static_cast<int>(
        std::count_if(inputs_.begin(), inputs_.end(), [this](Clock::time_point at) {
            return at >= firstBack_ && at <= lastSight_;
        }));
}

void Screen::follow(Judge& judge, Child& child, Clock::time_point deadline, bool disturb)
{
    Watch& w = judge.watch();
    Clock::time_point lastFullGrab;
    Clock::time_point firstBack;
    while (!child.exited() && Clock::now() < deadline) {
        const auto asked = Clock::now();
        if (!judge.frameSeen()) {
            // Until the frame shows, look the window up afresh each time: SDL
            // may replace its first window with another when it sets up the
            // renderer.
            const bool found = find(w);
            w.windowSeen = w.windowSeen || found;
            // Two corners tell that the frame is up, and come back at once;
            // the whole frame, slow to read on a busy machine, is read after
            // that. The hold is counted from the moment the first of them
            // came back.
            if (found && w.width > 0 && w.height > 0) {
                const auto first = grab(0, 0, 1, 1);
                const auto back = Clock::now();
                const auto last = grab(w.width - 1, w.height - 1, 1, 1);
                if (first && last && first->at(0, 0) == teal && last->at(0, 0) == teal) {
                    const auto img = grab(0, 0, w.width, w.height);
                    if (img && looksPresented(*img)) {
                        judge.shown(back, *img);
                        firstBack = back;
                        lastFullGrab = Clock::now();
                        if (disturb) {
                            this->disturb();
                            judge.inputSent(Clock::now());
                        }
                    }
                }
            }
            judge.notYet(asked);
        } else {
            // The hold is timed with one-pixel grabs. The whole frame is
            // compared besides, twice a second in the first 2.5 s of the
            // hold, so that a slow grab seldom stands where the hold ends.
            const bool full = asked - lastFullGrab > std::chrono::milliseconds(500) &&
                              asked - firstBack < std::chrono::milliseconds(2500);
            const auto img = full ? grab(0, 0, w.width, w.height) : grab(0, 0, 1, 1);
            const auto back = Clock::now();
            if (full) {
                lastFullGrab = back;
            }
            if (img) {
                judge.look(asked, back, *img);
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    judge.ended(Clock::now());
}

Watch watchRun(Observer& observer, Child& child, std::chrono::milliseconds timeout, bool disturb)
{
    Evidence& evidence = Evidence::current();
    evidence.beginRun();
    const auto folder = evidence.runFolderMade();
    if (!folder.empty()) {
        child.copyOutputTo(folder / "stdout.txt", folder / "stderr.txt");
    }
    Judge judge;
    observer.follow(judge, child, Clock::now() + timeout, disturb);
    Watch w = judge.watch();
    w.result = observer.result(child);
    keepWatched(w);
    return w;
}

} // namespace harness
