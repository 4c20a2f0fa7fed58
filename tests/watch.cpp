#include "watch.h"

#include "evidence.h"

#include <sstream>
#include <thread>

namespace harness
{

namespace
{

bool looksPresented(const Image& img)
{
    return img.at(0, 0) == scene::background && img.at(img.width - 1, 0) == scene::background &&
           img.at(0, img.height - 1) == scene::background &&
           img.at(img.width - 1, img.height - 1) == scene::background;
}

std::string describeChange(const Image& frame, const Image& grab, std::chrono::milliseconds since)
{
    std::ostringstream out;
    out << grab.width << " x " << grab.height << " grab " << since.count() << " ms into the hold";
    for (int y = 0; y < grab.height; ++y) {
        for (int x = 0; x < grab.width; ++x) {
            if (!(grab.at(x, y) == frame.at(x, y))) {
                const Rgb& now = grab.at(x, y);
                out << ": (" << x << "," << y << ") became " << now.r << "," << now.g << ","
                    << now.b;
                return out.str();
            }
        }
    }
    return out.str();
}

// What the watcher keeps from one look to the next.
struct Looks {
    Clock::time_point firstBack;
    Clock::time_point lastFullGrab;
    Clock::time_point notYet = Clock::now();   // the last look before the frame showed
    std::optional<Clock::time_point> goneBack; // the first look since its last sight without it
    int changesSinceSeen = 0;
    std::string pendingChange; // the first change since the frame was last seen
};

// A look while the frame has not shown yet.
void lookForFrame(Screen& screen, Watch& w, Looks& looks, bool userDuringHold)
{
    const auto asked = Clock::now();
    // Until the frame shows, look the window up afresh each time: SDL may
    // replace its first window with another when it sets up the renderer.
    const bool found = screen.find(w);
    w.windowSeen = w.windowSeen || found;
    // Two corners tell that the frame is up, and come back at once; the
    // whole frame, slow to read on a busy machine, is read after that.
    // The hold is counted from the moment the first of them came back.
    if (found && w.width > 0 && w.height > 0) {
        const auto first = screen.grab(0, 0, 1, 1);
        const auto back = Clock::now();
        const auto last = screen.grab(w.width - 1, w.height - 1, 1, 1);
        if (first && last && first->at(0, 0) == scene::background &&
            last->at(0, 0) == scene::background) {
            looks.firstBack = back;
            const auto img = screen.grab(0, 0, w.width, w.height);
            if (img && looksPresented(*img)) {
                w.frame = img;
                looks.lastFullGrab = Clock::now();
                if (userDuringHold) {
                    screen.userDuringHold();
                }
            }
        }
    }
    if (!w.frame) {
        looks.notYet = asked;
    }
}

// A look during the hold of `frame`, the frame as it first showed.
void lookAtHold(Screen& screen, Watch& w, const Image& frame, Looks& looks)
{
    // The hold is timed with one-pixel grabs. The whole frame is compared
    // besides, twice a second in the first 2.5 s of the hold, so that a
    // slow grab seldom stands where the hold ends.
    const auto asked = Clock::now();
    const bool full = asked - looks.lastFullGrab > std::chrono::milliseconds(500) &&
                      asked - looks.firstBack < std::chrono::milliseconds(2500);
    const auto img = full ? screen.grab(0, 0, w.width, w.height) : screen.grab(0, 0, 1, 1);
    if (full) {
        looks.lastFullGrab = Clock::now();
    }
    if (!img) {
        return;
    }
    const bool same = full ? img->pixels == frame.pixels : img->at(0, 0) == frame.at(0, 0);
    const auto since =
        std::chrono::duration_cast<std::chrono::milliseconds>(asked - looks.firstBack);
    // A change counts only once the frame is seen again after it: what
    // follows the last sight of the frame is the program letting go.
    if (same) {
        w.heldAtLeast = since;
        if (w.changedGrabs == 0) {
            w.firstChange = looks.pendingChange;
        }
        w.changedGrabs += looks.changesSinceSeen;
        looks.changesSinceSeen = 0;
        looks.goneBack.reset();
    } else {
        if (!looks.goneBack) {
            looks.goneBack = Clock::now();
        }
        if (looks.changesSinceSeen++ == 0) {
            looks.pendingChange = describeChange(frame, *img, since);
        }
    }
}
} // namespace

Watch watchRun(Screen& screen, Child& child, std::chrono::milliseconds timeout, bool userDuringHold)
{
    Evidence::current().beginRun();
    Watch w;
    Looks looks;
    const auto deadline = Clock::now() + timeout;
    while (!child.exited() && Clock::now() < deadline) {
        if (!w.frame) {
            lookForFrame(screen, w, looks, userDuringHold);
        } else {
            lookAtHold(screen, w, *w.frame, looks);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (w.frame) {
        w.heldAtMost = std::chrono::duration_cast<std::chrono::milliseconds>(
            looks.goneBack.value_or(Clock::now()) - looks.notYet);
    }
    w.result = child.wait(std::chrono::milliseconds(1000));
    keepWatched(w);
    return w;
}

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
        << "changed grabs: " << w.changedGrabs << "\n"
        << "first change: " << w.firstChange << "\n"
        << "status: " << w.result.status << "\n";
    evidence.keepText("watch.txt", out.str());
    evidence.keepText("stdout.txt", w.result.out);
    evidence.keepText("stderr.txt", w.result.err);
    if (w.frame) {
        evidence.keepImage("frame.ppm", *w.frame);
    }
}

} // namespace harness
