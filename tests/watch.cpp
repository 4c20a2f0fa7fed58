#include "harness.h"

#include <SDL.h>
#include <SDL_ttf.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <stdexcept>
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

// Keeps what a run showed and returned in the running case's evidence, in
// watch.txt (its output and frame are there already).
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
        << "frame: " << (w.frame ? "frame.png" : "none") << "\n"
        << "held (at least-at most): " << w.heldAtLeast.count() << "-" << w.heldAtMost.count()
        << " ms\n"
        << "changed looks: " << w.changedGrabs << "\n"
        << "first change: " << w.firstChange << "\n"
        << "clicks and keys sent: " << w.inputsSent << ", during the hold " << w.inputsDuringHold
        << "\n"
        << "status: " << w.result.status << "\n";
    evidence.keepText("watch.txt", out.str());
}

} // namespace

bool looksPresented(const Image& img)
{
    return img.width > 0 && img.height > 0 && img.at(0, 0) == scene::background &&
           img.at(img.width - 1, 0) == scene::background &&
           img.at(0, img.height - 1) == scene::background &&
           img.at(img.width - 1, img.height - 1) == scene::background;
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
    Evidence::current().keepImage("frame.png", frame);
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

namespace
{

// When the watcher last read the whole window, and when the frame first showed.
struct Reads {
    Clock::time_point lastFull;
    Clock::time_point firstBack;
};

// A look while the frame has not shown yet.
void lookForFrame(Screen& screen, Judge& judge, Reads& reads, bool userDuringHold)
{
    Watch& w = judge.watch();
    const auto asked = Clock::now();
    // Until the frame shows, look the window up afresh each time: SDL may
    // replace its first window with another when it sets up the renderer.
    const bool found = screen.find(w);
    w.windowSeen = w.windowSeen || found;
    // Two corners tell that the frame is up, and come back at once; the
    // whole frame, slow to read on a busy machine, is read after that. The
    // hold is counted from the moment the first of them came back.
    if (found && w.width > 0 && w.height > 0) {
        const auto first = screen.grab(0, 0, 1, 1);
        const auto back = Clock::now();
        const auto last = screen.grab(w.width - 1, w.height - 1, 1, 1);
        if (first && last && first->at(0, 0) == scene::background &&
            last->at(0, 0) == scene::background) {
            const auto img = screen.grab(0, 0, w.width, w.height);
            if (img && looksPresented(*img)) {
                judge.shown(back, *img);
                reads.firstBack = back;
                reads.lastFull = Clock::now();
                if (userDuringHold) {
                    screen.actAsUser();
                    judge.inputSent(Clock::now());
                }
            }
        }
    }
    judge.notYet(asked);
}

// A look during the hold.
void lookAtHold(Screen& screen, Judge& judge, Reads& reads)
{
    const Watch& w = judge.watch();
    // The hold is timed with one-pixel grabs. The whole frame is compared
    // besides, twice a second early in the hold (scene::wholeLooksMs), so
    // that a slow grab seldom stands where the hold ends.
    const auto asked = Clock::now();
    const bool full = asked - reads.lastFull > std::chrono::milliseconds(500) &&
                      asked - reads.firstBack < std::chrono::milliseconds(scene::wholeLooksMs);
    const auto img = full ? screen.grab(0, 0, w.width, w.height) : screen.grab(0, 0, 1, 1);
    const auto back = Clock::now();
    if (full) {
        reads.lastFull = back;
    }
    if (img) {
        judge.look(asked, back, *img);
    }
}

} // namespace

void Screen::observe(Judge& judge, Child& child, Clock::time_point deadline, bool userDuringHold)
{
    Reads reads;
    while (!child.exited() && Clock::now() < deadline) {
        if (!judge.frameSeen()) {
            lookForFrame(*this, judge, reads, userDuringHold);
        } else {
            lookAtHold(*this, judge, reads);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    judge.ended(Clock::now());
}

Watch watchRun(Observer& observer, Child& child, std::chrono::milliseconds timeout,
               bool userDuringHold)
{
    keepRunOf(child);
    Judge judge;
    observer.observe(judge, child, Clock::now() + timeout, userDuringHold);
    Watch w = judge.watch();
    w.result = observer.result(child);
    keepWatched(w);
    return w;
}

ExpectedFrame::ExpectedFrame(const std::string& font)
{
    if (TTF_WasInit() == 0 && TTF_Init() != 0) {
        throw std::runtime_error(std::string("TTF_Init: ") + TTF_GetError());
    }
    TTF_Font* f = TTF_OpenFont(font.c_str(), scene::greeting.pointSize);
    if (f == nullptr) {
        throw std::runtime_error("cannot open " + font + ": " + TTF_GetError());
    }
    TTF_SizeText(f, scene::greeting.text, &textW, &textH);
    // The greeting's coverage, rendered here from the same file (in white: only
    // its alpha is kept).
    SDL_Surface* s = TTF_RenderText_Blended(f, scene::greeting.text, SDL_Color{255, 255, 255, 255});
    if (s == nullptr || s->w != textW || s->h != textH) {
        throw std::runtime_error("reference rendering does not match the measured size");
    }
    SDL_Surface* argb = SDL_ConvertSurfaceFormat(s, SDL_PIXELFORMAT_ARGB8888, 0);
    const auto* pixels = static_cast<const uint8_t*>(argb->pixels);
    for (int row = 0; row < textH; ++row) {
        for (int col = 0; col < textW; ++col) {
            const size_t offset = (static_cast<size_t>(row) * static_cast<size_t>(argb->pitch)) +
                                  (static_cast<size_t>(col) * 4);
            uint32_t p = 0;
            // The surface's pixels are a C buffer of SDL's.
            // NOLINTNEXTLINE(cppcoreguidelines-pro-bounds-pointer-arithmetic)
            std::memcpy(&p, pixels + offset, 4);
            const auto a = static_cast<uint8_t>(p >> 24);
            alpha.push_back(a);
            if (a == 255) {
                ++opaqueCount;
            } else if (a > 0) {
                ++partialCount;
            }
        }
    }
    SDL_FreeSurface(argb);
    SDL_FreeSurface(s);
    TTF_CloseFont(f);
    // Halves first, each truncated toward zero.
    textX = (scene::width / 2) - (textW / 2);
    textY = (scene::height / 2) - (textH / 2);
}

std::array<Rgb, 2> ExpectedPixel::colours() const
{
    auto mix = [this](int fg, int bg) { return ((fg * coverage) + (bg * (255 - coverage))) / 255; };
    const Rgb fg = scene::greeting.colour;
    std::array<Rgb, 2> out{};
    std::transform(under.begin(), under.end(), out.begin(), [&](const Rgb& bg) {
        return Rgb{mix(fg.r, bg.r), mix(fg.g, bg.g), mix(fg.b, bg.b)};
    });
    return out;
}

bool ExpectedPixel::accepts(const Rgb& got) const
{
    auto near = [](int v, int want) { return std::abs(v - want) <= 3; };
    const auto want = colours();
    return std::any_of(want.begin(), want.end(), [&](const Rgb& w) {
        return near(got.r, w.r) && near(got.g, w.g) && near(got.b, w.b);
    });
}

ExpectedPixel ExpectedFrame::at(int x, int y) const
{
    ExpectedPixel p;
    // The disc's rim may be drawn either way; inside it blue, outside teal.
    const auto& disc = scene::disc;
    const double d = std::hypot(x - disc.centreX, y - disc.centreY);
    p.under = {d <= disc.radius - 1.0 ? disc.colour : scene::background,
               d < disc.radius + 1.5 ? disc.colour : scene::background};
    if (x >= textX && x < textX + textW && y >= textY && y < textY + textH) {
        p.coverage = alpha[(static_cast<size_t>(y - textY) * static_cast<size_t>(textW)) +
                           static_cast<size_t>(x - textX)];
    }
    return p;
}

std::string ExpectedFrame::compare(const Image& image) const
{
    if (image.width != scene::width || image.height != scene::height) {
        return "the image is " + std::to_string(image.width) + " x " +
               std::to_string(image.height) + ", not " + std::to_string(scene::width) + " x " +
               std::to_string(scene::height);
    }
    std::ostringstream bad;
    int mismatches = 0;
    int bluePixels = 0;
    const auto& disc = scene::disc;
    for (int y = 0; y < scene::height; ++y) {
        for (int x = 0; x < scene::width; ++x) {
            const Rgb got = image.at(x, y);
            if (got == disc.colour) {
                ++bluePixels;
            }
            const ExpectedPixel want = at(x, y);
            if (!want.accepts(got) && mismatches++ < 10) {
                bad << "(" << x << "," << y << ") is " << got.r << "," << got.g << "," << got.b
                    << " with coverage " << int(want.coverage) << "; ";
            }
        }
    }
    // A disc covers about pi r^2 pixels, 1257 for a radius of 20; its rim,
    // about 2 pi r of them, may be drawn or not, and somewhat more is allowed.
    const double pi = std::acos(-1.0);
    const double area = pi * disc.radius * disc.radius;
    const double rim = 1.5 * 2.0 * pi * disc.radius;
    if (bluePixels < area - rim || bluePixels > area + rim) {
        bad << bluePixels << " pure blue pixels, expected " << std::lround(area) << " or so; ";
    }
    if (mismatches > 0) {
        bad << mismatches << " pixels differ from the expected frame";
    }
    return bad.str();
}

std::string sdlErrorForMissingDriver(const std::string& driver)
{
    SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, driver.c_str(), SDL_HINT_OVERRIDE);
    const int rc = SDL_Init(scene::sdlSubsystems);
    std::string text = rc == -1 ? SDL_GetError() : "(SDL started)";
    SDL_Quit();
    return text;
}

} // namespace harness
