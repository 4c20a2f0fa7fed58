// A preload library for the tests: it stands in front of the SDL, SDL2_ttf and
// SDL2_gfx functions that simple-graphics calls, writes one line for each call
// the program itself makes, and on request makes a call fail or report a
// chosen texture size. Calls the libraries make among themselves pass through
// unrecorded.
//
// Set by the test, in the program's environment:
//   PROBE_LOG=FILE          where the lines go ("<nanoseconds> <call> = <result>")
//   PROBE_FAIL=NAME         SDL_CreateWindow, SDL_CreateRenderer, TTF_RenderText_Blended,
//                           SDL_CreateTextureFromSurface or SDL_QueryTexture fails
//   PROBE_TEXTURE_SIZE=WxH  SDL_QueryTexture reports this width and height
//   PROBE_PRESENTED_FD=N    "presented\n" is written there after SDL_RenderPresent

#include <SDL.h>
#include <SDL2_gfxPrimitives.h>
#include <SDL_ttf.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iomanip>
#include <sstream>
#include <string>
#include <string_view>

namespace
{

template <typename F> F real(const char* name)
{
    void* f = dlsym(RTLD_NEXT, name);
    if (f == nullptr) {
        const std::string text = std::string("probe: no ") + name + " to forward to\n";
        [[maybe_unused]] const ssize_t n = write(STDERR_FILENO, text.data(), text.size());
        std::abort();
    }
    // dlsym hands a function back as a void*.
    return reinterpret_cast<F>(f); // NOLINT(cppcoreguidelines-pro-type-reinterpret-cast)
}

// True when the return address lies in the main executable, not in a library.
bool fromProgram(void* returnAddress)
{
    static const link_map* const program = [] {
        link_map* map = nullptr;
        dlinfo(dlopen(nullptr, RTLD_NOW | RTLD_NOLOAD), RTLD_DI_LINKMAP, static_cast<void*>(&map));
        return map;
    }();
    Dl_info info;
    void* caller = nullptr;
    return dladdr1(returnAddress, &info, &caller, RTLD_DL_LINKMAP) != 0 &&
           static_cast<const link_map*>(caller) == program;
}

bool failing(const char* name)
{
    const char* which = std::getenv("PROBE_FAIL");
    return which != nullptr && std::strcmp(which, name) == 0;
}

// A failure path leaves what the program made before it to the process's
// exit, by design; a leak checker would call that a leak. So the probe notes
// each handle it passes to the program, inverted so that no checker takes the
// note for a pointer, and once it has made a creation fail it puts them back
// as plain pointers into probeKept, where they count as still reachable. Good
// runs keep nothing, so a handle the program forgets there is still a leak.
// The notes are the process's, as everything a preload library keeps is.
std::array<uintptr_t, 8> handed{}; // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)
size_t handedCount = 0;            // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)

void hand(const void* handle)
{
    if (handle != nullptr && handedCount < handed.size()) {
        // The note is the handle's bits inverted.
        // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast)
        handed.at(handedCount++) = ~reinterpret_cast<uintptr_t>(handle);
    }
}

void refuse(const char* name)
{
    // SDL's one way to set its error text is printf-like.
    SDL_SetError("probe: %s refused", name); // NOLINT(cppcoreguidelines-pro-type-vararg)
}

void refuseCreation(const char* name);

std::string ptr(const void* p)
{
    if (p == nullptr) {
        return "NULL";
    }
    std::ostringstream out;
    out << p;
    return out.str();
}

std::string quoted(const char* s)
{
    if (s == nullptr) {
        return "NULL";
    }
    std::ostringstream out;
    out << '"' << std::hex << std::setfill('0');
    for (const char c : std::string_view(s)) {
        const auto u = static_cast<unsigned char>(c);
        if (u == '"' || u == '\\') {
            out << '\\' << c;
        } else if (u < 0x20 || u >= 0x7f) {
            out << "\\x" << std::setw(2) << static_cast<unsigned>(u);
        } else {
            out << c;
        }
    }
    out << '"';
    return out.str();
}

std::string num(long long v)
{
    return std::to_string(v);
}

std::string hex(unsigned long long v)
{
    std::ostringstream out;
    out << "0x" << std::hex << v;
    return out.str();
}

// PROBE_TEXTURE_SIZE's WxH, or false.
bool parseSize(const char* text, int& width, int& height)
{
    std::istringstream in(text);
    char x = 0;
    return (in >> width >> x >> height) && x == 'x';
}

// PROBE_PRESENTED_FD's number, or -1.
int parseFd(const char* text)
{
    std::istringstream in(text);
    int fd = -1;
    if (in >> fd) {
        return fd;
    }
    return -1;
}

// Writes "<monotonic ns> <text>\n" in one write, so nothing is lost however
// the process ends afterwards. Creations are recorded once they are done and
// releases before they start, so the time from the present to the window's
// release never overstates how long the frame was up.
void record(const std::string& text)
{
    static const int fd = [] {
        const char* path = std::getenv("PROBE_LOG");
        // open(2) is declared variadic in C.
        // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg)
        return path == nullptr ? -1 : open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    }();
    timespec ts{};
    if (fd < 0 || clock_gettime(CLOCK_MONOTONIC, &ts) != 0) {
        return;
    }
    const std::string line =
        std::to_string((static_cast<long long>(ts.tv_sec) * 1000000000LL) + ts.tv_nsec) + " " +
        text + "\n";
    [[maybe_unused]] const ssize_t n = write(fd, line.data(), line.size());
}

#define FROM_PROGRAM fromProgram(__builtin_return_address(0))

} // namespace

// Outside the anonymous namespace, so that the stores into it stay; a
// global, so that a leak checker finds the handles through it.
std::array<void*, 8> probeKept{}; // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)

namespace
{
void refuseCreation(const char* name)
{
    refuse(name);
    for (size_t i = 0; i < handedCount; ++i) {
        // The note's bits inverted are the handle again.
        // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast,performance-no-int-to-ptr)
        probeKept.at(i) = reinterpret_cast<void*>(~handed.at(i));
    }
}
} // namespace

extern "C" {

int SDL_Init(Uint32 flags)
{
    const int rc = real<decltype(&SDL_Init)>("SDL_Init")(flags);
    if (FROM_PROGRAM) {
        record("SDL_Init(" + hex(flags) + ") = " + num(rc));
    }
    return rc;
}

const char* SDL_GetError(void)
{
    const char* text = real<decltype(&SDL_GetError)>("SDL_GetError")();
    if (FROM_PROGRAM) {
        record("SDL_GetError() = " + quoted(text));
    }
    return text;
}

SDL_Window* SDL_CreateWindow(const char* title, int x, int y, int w, int h, Uint32 flags)
{
    SDL_Window* window = nullptr;
    if (failing("SDL_CreateWindow")) {
        refuseCreation("SDL_CreateWindow");
    } else {
        window = real<decltype(&SDL_CreateWindow)>("SDL_CreateWindow")(title, x, y, w, h, flags);
    }
    if (FROM_PROGRAM) {
        record("SDL_CreateWindow(" + quoted(title) + ", " + num(x) + ", " + num(y) + ", " + num(w) +
               ", " + num(h) + ", " + hex(flags) + ") = " + ptr(window));
        hand(window);
    }
    return window;
}

SDL_Renderer* SDL_CreateRenderer(SDL_Window* window, int index, Uint32 flags)
{
    SDL_Renderer* renderer = nullptr;
    if (failing("SDL_CreateRenderer")) {
        refuseCreation("SDL_CreateRenderer");
    } else {
        renderer = real<decltype(&SDL_CreateRenderer)>("SDL_CreateRenderer")(window, index, flags);
    }
    if (FROM_PROGRAM) {
        record("SDL_CreateRenderer(" + ptr(window) + ", " + num(index) + ", " + hex(flags) +
               ") = " + ptr(renderer));
        hand(renderer);
    }
    return renderer;
}

int SDL_RenderSetLogicalSize(SDL_Renderer* renderer, int w, int h)
{
    const int rc =
        real<decltype(&SDL_RenderSetLogicalSize)>("SDL_RenderSetLogicalSize")(renderer, w, h);
    if (FROM_PROGRAM) {
        record("SDL_RenderSetLogicalSize(" + ptr(renderer) + ", " + num(w) + ", " + num(h) +
               ") = " + num(rc));
    }
    return rc;
}

int SDL_SetRenderDrawColor(SDL_Renderer* renderer, Uint8 r, Uint8 g, Uint8 b, Uint8 a)
{
    const int rc =
        real<decltype(&SDL_SetRenderDrawColor)>("SDL_SetRenderDrawColor")(renderer, r, g, b, a);
    if (FROM_PROGRAM) {
        record("SDL_SetRenderDrawColor(" + ptr(renderer) + ", " + num(r) + ", " + num(g) + ", " +
               num(b) + ", " + num(a) + ") = " + num(rc));
    }
    return rc;
}

int SDL_RenderClear(SDL_Renderer* renderer)
{
    const int rc = real<decltype(&SDL_RenderClear)>("SDL_RenderClear")(renderer);
    if (FROM_PROGRAM) {
        record("SDL_RenderClear(" + ptr(renderer) + ") = " + num(rc));
    }
    return rc;
}

int filledCircleRGBA(SDL_Renderer* renderer, Sint16 x, Sint16 y, Sint16 rad, Uint8 r, Uint8 g,
                     Uint8 b, Uint8 a)
{
    const int rc =
        real<decltype(&filledCircleRGBA)>("filledCircleRGBA")(renderer, x, y, rad, r, g, b, a);
    if (FROM_PROGRAM) {
        record("filledCircleRGBA(" + ptr(renderer) + ", " + num(x) + ", " + num(y) + ", " +
               num(rad) + ", " + num(r) + ", " + num(g) + ", " + num(b) + ", " + num(a) +
               ") = " + num(rc));
    }
    return rc;
}

int TTF_Init(void)
{
    const int rc = real<decltype(&TTF_Init)>("TTF_Init")();
    if (FROM_PROGRAM) {
        record("TTF_Init() = " + num(rc));
    }
    return rc;
}

TTF_Font* TTF_OpenFont(const char* file, int ptsize)
{
    TTF_Font* font = real<decltype(&TTF_OpenFont)>("TTF_OpenFont")(file, ptsize);
    if (FROM_PROGRAM) {
        record("TTF_OpenFont(" + quoted(file) + ", " + num(ptsize) + ") = " + ptr(font));
        hand(font);
    }
    return font;
}

SDL_Surface* TTF_RenderText_Blended(TTF_Font* font, const char* text, SDL_Color fg)
{
    SDL_Surface* surface = nullptr;
    if (failing("TTF_RenderText_Blended")) {
        refuseCreation("TTF_RenderText_Blended");
    } else {
        surface = real<decltype(&TTF_RenderText_Blended)>("TTF_RenderText_Blended")(font, text, fg);
    }
    if (FROM_PROGRAM) {
        record("TTF_RenderText_Blended(" + ptr(font) + ", " + quoted(text) + ", {" + num(fg.r) +
               ", " + num(fg.g) + ", " + num(fg.b) + ", " + num(fg.a) + "}) = " + ptr(surface));
        hand(surface);
    }
    return surface;
}

SDL_Texture* SDL_CreateTextureFromSurface(SDL_Renderer* renderer, SDL_Surface* surface)
{
    SDL_Texture* texture = nullptr;
    if (failing("SDL_CreateTextureFromSurface")) {
        refuseCreation("SDL_CreateTextureFromSurface");
    } else {
        texture = real<decltype(&SDL_CreateTextureFromSurface)>("SDL_CreateTextureFromSurface")(
            renderer, surface);
    }
    if (FROM_PROGRAM) {
        record("SDL_CreateTextureFromSurface(" + ptr(renderer) + ", " + ptr(surface) +
               ") = " + ptr(texture));
        hand(texture);
    }
    return texture;
}

int SDL_QueryTexture(SDL_Texture* texture, Uint32* format, int* access, int* w, int* h)
{
    int rc = -1;
    if (failing("SDL_QueryTexture")) {
        refuse("SDL_QueryTexture");
    } else {
        rc = real<decltype(&SDL_QueryTexture)>("SDL_QueryTexture")(texture, format, access, w, h);
        const char* size = std::getenv("PROBE_TEXTURE_SIZE");
        int width = 0;
        int height = 0;
        if (rc == 0 && size != nullptr && parseSize(size, width, height)) {
            if (w != nullptr) {
                *w = width;
            }
            if (h != nullptr) {
                *h = height;
            }
        }
    }
    if (FROM_PROGRAM) {
        // What the caller finds in each place it asked for, after the call.
        auto out = [](const auto* p) { return p == nullptr ? std::string("NULL") : num(*p); };
        record("SDL_QueryTexture(" + ptr(texture) + ", " + out(format) + ", " + out(access) + ", " +
               out(w) + ", " + out(h) + ") = " + num(rc));
    }
    return rc;
}

int SDL_RenderCopy(SDL_Renderer* renderer, SDL_Texture* texture, const SDL_Rect* src,
                   const SDL_Rect* dst)
{
    const int rc = real<decltype(&SDL_RenderCopy)>("SDL_RenderCopy")(renderer, texture, src, dst);
    if (FROM_PROGRAM) {
        auto rect = [](const SDL_Rect* r) {
            return r == nullptr ? std::string("NULL")
                                : "{" + num(r->x) + ", " + num(r->y) + ", " + num(r->w) + ", " +
                                      num(r->h) + "}";
        };
        record("SDL_RenderCopy(" + ptr(renderer) + ", " + ptr(texture) + ", " + rect(src) + ", " +
               rect(dst) + ") = " + num(rc));
    }
    return rc;
}

void SDL_RenderPresent(SDL_Renderer* renderer)
{
    real<decltype(&SDL_RenderPresent)>("SDL_RenderPresent")(renderer);
    if (FROM_PROGRAM) {
        record("SDL_RenderPresent(" + ptr(renderer) + ")");
        const char* fd = std::getenv("PROBE_PRESENTED_FD");
        const int presented = fd == nullptr ? -1 : parseFd(fd);
        if (presented >= 0) {
            [[maybe_unused]] const ssize_t n = write(presented, "presented\n", 10);
        }
    }
}

void SDL_Delay(Uint32 ms)
{
    if (FROM_PROGRAM) {
        record("SDL_Delay(" + num(ms) + ")");
    }
    real<decltype(&SDL_Delay)>("SDL_Delay")(ms);
}

void SDL_FreeSurface(SDL_Surface* surface)
{
    if (FROM_PROGRAM) {
        record("SDL_FreeSurface(" + ptr(surface) + ")");
    }
    real<decltype(&SDL_FreeSurface)>("SDL_FreeSurface")(surface);
}

void TTF_CloseFont(TTF_Font* font)
{
    if (FROM_PROGRAM) {
        record("TTF_CloseFont(" + ptr(font) + ")");
    }
    real<decltype(&TTF_CloseFont)>("TTF_CloseFont")(font);
}

void SDL_DestroyTexture(SDL_Texture* texture)
{
    if (FROM_PROGRAM) {
        record("SDL_DestroyTexture(" + ptr(texture) + ")");
    }
    real<decltype(&SDL_DestroyTexture)>("SDL_DestroyTexture")(texture);
}

void SDL_DestroyRenderer(SDL_Renderer* renderer)
{
    if (FROM_PROGRAM) {
        record("SDL_DestroyRenderer(" + ptr(renderer) + ")");
    }
    real<decltype(&SDL_DestroyRenderer)>("SDL_DestroyRenderer")(renderer);
}

void SDL_DestroyWindow(SDL_Window* window)
{
    if (FROM_PROGRAM) {
        record("SDL_DestroyWindow(" + ptr(window) + ")");
    }
    real<decltype(&SDL_DestroyWindow)>("SDL_DestroyWindow")(window);
}

void SDL_Quit(void)
{
    if (FROM_PROGRAM) {
        record("SDL_Quit()");
    }
    real<decltype(&SDL_Quit)>("SDL_Quit")();
}

void TTF_Quit(void)
{
    if (FROM_PROGRAM) {
        record("TTF_Quit()");
    }
    real<decltype(&TTF_Quit)>("TTF_Quit")();
}

// Reading events would break the promise that the hold ignores the user.
int SDL_PollEvent(SDL_Event* event)
{
    if (FROM_PROGRAM) {
        record("SDL_PollEvent()");
    }
    return real<decltype(&SDL_PollEvent)>("SDL_PollEvent")(event);
}

void SDL_PumpEvents(void)
{
    if (FROM_PROGRAM) {
        record("SDL_PumpEvents()");
    }
    real<decltype(&SDL_PumpEvents)>("SDL_PumpEvents")();
}

int SDL_WaitEvent(SDL_Event* event)
{
    if (FROM_PROGRAM) {
        record("SDL_WaitEvent()");
    }
    return real<decltype(&SDL_WaitEvent)>("SDL_WaitEvent")(event);
}

int SDL_WaitEventTimeout(SDL_Event* event, int timeout)
{
    if (FROM_PROGRAM) {
        record("SDL_WaitEventTimeout(" + num(timeout) + ")");
    }
    return real<decltype(&SDL_WaitEventTimeout)>("SDL_WaitEventTimeout")(event, timeout);
}

int SDL_PeepEvents(SDL_Event* events, int numevents, SDL_eventaction action, Uint32 minType,
                   Uint32 maxType)
{
    if (FROM_PROGRAM) {
        record("SDL_PeepEvents()");
    }
    return real<decltype(&SDL_PeepEvents)>("SDL_PeepEvents")(events, numevents, action, minType,
                                                             maxType);
}

} // extern "C"
