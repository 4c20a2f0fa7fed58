// A preload library for the tests: it stands in front of every SDL, SDL2_ttf
// and SDL2_gfx function that simple-graphics calls (and the event calls it
// must not make), writes one line for each call the program itself makes, and
// on request makes a call fail or report a chosen texture size. Calls the
// libraries make among themselves pass through unrecorded.
//
// Set by the test, in the program's environment:
//   PROBE_LOG=FILE          where the lines go ("<nanoseconds> <call> = <result>")
//   PROBE_FAIL=NAME         the call NAME, one of those in `refusable` below, fails
//   PROBE_TEXTURE_SIZE=WxH  SDL_QueryTexture reports this width and height
//   PROBE_PRESENTED_FD=N    "presented\n" is written there after SDL_RenderPresent
//
// A line shows each argument as the call's caller finds it afterwards: a
// string quoted, a handle as its address, an int* or Uint32* as what it points
// to, a Uint32 (flags, mostly) in hex, any other number in decimal.

#include <SDL.h>
#include <SDL2_gfxPrimitives.h>
#include <SDL_ttf.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iomanip>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>

namespace
{

// The calls PROBE_FAIL can make fail: the creations the program checks, and
// the size query whose failure it survives. A refused creation returns NULL,
// a refused query -1, each with SDL's error text set.
constexpr std::array<std::string_view, 5> refusable{
    "SDL_CreateWindow", "SDL_CreateRenderer", "TTF_RenderText_Blended",
    "SDL_CreateTextureFromSurface", "SDL_QueryTexture"};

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
bool fromProgram(const void* returnAddress)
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
    return which != nullptr && std::strcmp(which, name) == 0 &&
           std::find(refusable.begin(), refusable.end(), name) != refusable.end();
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
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg)
    real<decltype(&SDL_SetError)>("SDL_SetError")("probe: %s refused", name);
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

// One argument or result as a line shows it (see the top of the file).
template <typename T> std::string show(T v)
{
    if constexpr (std::is_same_v<T, Uint32>) {
        return hex(v);
    } else if constexpr (std::is_integral_v<T> || std::is_enum_v<T>) {
        return num(static_cast<long long>(v));
    } else if constexpr (std::is_same_v<T, SDL_Color>) {
        return "{" + num(v.r) + ", " + num(v.g) + ", " + num(v.b) + ", " + num(v.a) + "}";
    } else if constexpr (std::is_same_v<T, const char*> || std::is_same_v<T, char*>) {
        return quoted(v);
    } else if constexpr (std::is_same_v<T, const SDL_Rect*>) {
        return v == nullptr
                   ? std::string("NULL")
                   : "{" + num(v->x) + ", " + num(v->y) + ", " + num(v->w) + ", " + num(v->h) + "}";
    } else if constexpr (std::is_same_v<T, int*> || std::is_same_v<T, Uint32*>) {
        return v == nullptr ? std::string("NULL") : show(*v);
    } else {
        static_assert(std::is_pointer_v<T>, "a type the probe cannot show");
        return ptr(v);
    }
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

// After a call: what PROBE_TEXTURE_SIZE asks SDL_QueryTexture to report,
// picked by its signature, the only one of its kind; nothing for the others.
template <typename R, typename... A> void adjust(const R& /*result*/, A... /*args*/) {}
void adjust(int rc, SDL_Texture* /*texture*/, Uint32* /*format*/, int* /*access*/, int* w, int* h)
{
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

void signalPresented()
{
    const char* fd = std::getenv("PROBE_PRESENTED_FD");
    const int presented = fd == nullptr ? -1 : parseFd(fd);
    if (presented >= 0) {
        [[maybe_unused]] const ssize_t n = write(presented, "presented\n", 10);
    }
}

// Writes "<monotonic ns> <text>\n" in one write, so nothing is lost however
// the process ends afterwards.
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

template <typename... A> std::string callText(const char* name, A... args)
{
    const std::array<std::string, sizeof...(A)> shown{show(args)...};
    std::string text = std::string(name) + "(";
    for (const auto& arg : shown) {
        text += (&arg == shown.data() ? "" : ", ") + arg;
    }
    return text + ")";
}

// Every wrapper below: forwards the call to the library behind the probe and
// records it when the program made it. Calls that return nothing (releases,
// the hold) are recorded before they start and the rest once they are done,
// so the time from the present to the window's release never overstates how
// long the frame was up; the present itself is recorded once done.
template <typename F> struct Forward;
template <typename R, typename... A> struct Forward<R(A...)> {
    static R call(const char* name, const void* returnAddress, A... args)
    {
        const bool own = fromProgram(returnAddress);
        auto* const next = real<R (*)(A...)>(name);
        if constexpr (std::is_void_v<R>) {
            const bool present = std::strcmp(name, "SDL_RenderPresent") == 0;
            if (own && !present) {
                record(callText(name, args...));
            }
            next(args...);
            if (own && present) {
                record(callText(name, args...));
                signalPresented();
            }
        } else {
            R result{};
            if (failing(name)) {
                if constexpr (std::is_pointer_v<R>) {
                    refuseCreation(name);
                } else {
                    refuse(name);
                    result = -1;
                }
            } else {
                result = next(args...);
                adjust(result, args...);
            }
            if (own) {
                record(callText(name, args...) + " = " + show(result));
                if constexpr (std::is_pointer_v<R> &&
                              !std::is_same_v<std::remove_cv_t<std::remove_pointer_t<R>>, char>) {
                    hand(result);
                }
            }
            return result;
        }
    }
};

// Some declarations are noexcept where the compiler knows the function as a
// builtin (SDL_strcmp with Clang); they forward the same.
template <typename R, typename... A> struct Forward<R(A...) noexcept> : Forward<R(A...)> {
};

#define CALLER __builtin_return_address(0)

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
    return Forward<decltype(SDL_Init)>::call("SDL_Init", CALLER, flags);
}

char* SDL_getenv(const char* name)
{
    return Forward<decltype(SDL_getenv)>::call("SDL_getenv", CALLER, name);
}

const char* SDL_GetCurrentVideoDriver(void)
{
    return Forward<decltype(SDL_GetCurrentVideoDriver)>::call("SDL_GetCurrentVideoDriver", CALLER);
}

int SDL_strcmp(const char* str1, const char* str2)
{
    return Forward<decltype(SDL_strcmp)>::call("SDL_strcmp", CALLER, str1, str2);
}

// The one variadic call, which no template can forward: its text is made
// here and handed on whole; the line shows it with its format filled in.
// NOLINTNEXTLINE(cert-dcl50-cpp)
int SDL_SetError(const char* fmt, ...)
{
    std::array<char, 1024> text{};
    va_list ap; // NOLINT(cppcoreguidelines-pro-type-vararg)
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg,cppcoreguidelines-pro-bounds-array-to-pointer-decay)
    va_start(ap, fmt);
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg,cppcoreguidelines-pro-bounds-array-to-pointer-decay)
    SDL_vsnprintf(text.data(), text.size(), fmt, ap);
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg,cppcoreguidelines-pro-bounds-array-to-pointer-decay)
    va_end(ap);
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg)
    const int rc = real<decltype(&SDL_SetError)>("SDL_SetError")("%s", text.data());
    if (fromProgram(CALLER)) {
        record("SDL_SetError(" + quoted(text.data()) + ") = " + num(rc));
    }
    return rc;
}

const char* SDL_GetError(void)
{
    return Forward<decltype(SDL_GetError)>::call("SDL_GetError", CALLER);
}

SDL_Window* SDL_CreateWindow(const char* title, int x, int y, int w, int h, Uint32 flags)
{
    return Forward<decltype(SDL_CreateWindow)>::call("SDL_CreateWindow", CALLER, title, x, y, w, h,
                                                     flags);
}

SDL_Renderer* SDL_CreateRenderer(SDL_Window* window, int index, Uint32 flags)
{
    return Forward<decltype(SDL_CreateRenderer)>::call("SDL_CreateRenderer", CALLER, window, index,
                                                       flags);
}

int SDL_RenderSetLogicalSize(SDL_Renderer* renderer, int w, int h)
{
    return Forward<decltype(SDL_RenderSetLogicalSize)>::call("SDL_RenderSetLogicalSize", CALLER,
                                                             renderer, w, h);
}

int SDL_SetRenderDrawColor(SDL_Renderer* renderer, Uint8 r, Uint8 g, Uint8 b, Uint8 a)
{
    return Forward<decltype(SDL_SetRenderDrawColor)>::call("SDL_SetRenderDrawColor", CALLER,
                                                           renderer, r, g, b, a);
}

int SDL_RenderClear(SDL_Renderer* renderer)
{
    return Forward<decltype(SDL_RenderClear)>::call("SDL_RenderClear", CALLER, renderer);
}

int filledCircleRGBA(SDL_Renderer* renderer, Sint16 x, Sint16 y, Sint16 rad, Uint8 r, Uint8 g,
                     Uint8 b, Uint8 a)
{
    return Forward<decltype(filledCircleRGBA)>::call("filledCircleRGBA", CALLER, renderer, x, y,
                                                     rad, r, g, b, a);
}

int TTF_Init(void)
{
    return Forward<decltype(TTF_Init)>::call("TTF_Init", CALLER);
}

TTF_Font* TTF_OpenFont(const char* file, int ptsize)
{
    return Forward<decltype(TTF_OpenFont)>::call("TTF_OpenFont", CALLER, file, ptsize);
}

SDL_Surface* TTF_RenderText_Blended(TTF_Font* font, const char* text, SDL_Color fg)
{
    return Forward<decltype(TTF_RenderText_Blended)>::call("TTF_RenderText_Blended", CALLER, font,
                                                           text, fg);
}

SDL_Texture* SDL_CreateTextureFromSurface(SDL_Renderer* renderer, SDL_Surface* surface)
{
    return Forward<decltype(SDL_CreateTextureFromSurface)>::call("SDL_CreateTextureFromSurface",
                                                                 CALLER, renderer, surface);
}

int SDL_QueryTexture(SDL_Texture* texture, Uint32* format, int* access, int* w, int* h)
{
    return Forward<decltype(SDL_QueryTexture)>::call("SDL_QueryTexture", CALLER, texture, format,
                                                     access, w, h);
}

int SDL_RenderCopy(SDL_Renderer* renderer, SDL_Texture* texture, const SDL_Rect* src,
                   const SDL_Rect* dst)
{
    return Forward<decltype(SDL_RenderCopy)>::call("SDL_RenderCopy", CALLER, renderer, texture, src,
                                                   dst);
}

void SDL_RenderPresent(SDL_Renderer* renderer)
{
    Forward<decltype(SDL_RenderPresent)>::call("SDL_RenderPresent", CALLER, renderer);
}

void SDL_Delay(Uint32 ms)
{
    Forward<decltype(SDL_Delay)>::call("SDL_Delay", CALLER, ms);
}

void SDL_FreeSurface(SDL_Surface* surface)
{
    Forward<decltype(SDL_FreeSurface)>::call("SDL_FreeSurface", CALLER, surface);
}

void TTF_CloseFont(TTF_Font* font)
{
    Forward<decltype(TTF_CloseFont)>::call("TTF_CloseFont", CALLER, font);
}

void SDL_DestroyTexture(SDL_Texture* texture)
{
    Forward<decltype(SDL_DestroyTexture)>::call("SDL_DestroyTexture", CALLER, texture);
}

void SDL_DestroyRenderer(SDL_Renderer* renderer)
{
    Forward<decltype(SDL_DestroyRenderer)>::call("SDL_DestroyRenderer", CALLER, renderer);
}

void SDL_DestroyWindow(SDL_Window* window)
{
    Forward<decltype(SDL_DestroyWindow)>::call("SDL_DestroyWindow", CALLER, window);
}

void SDL_Quit(void)
{
    Forward<decltype(SDL_Quit)>::call("SDL_Quit", CALLER);
}

void TTF_Quit(void)
{
    Forward<decltype(TTF_Quit)>::call("TTF_Quit", CALLER);
}

// Reading events would break the promise that the hold ignores the user.
int SDL_PollEvent(SDL_Event* event)
{
    return Forward<decltype(SDL_PollEvent)>::call("SDL_PollEvent", CALLER, event);
}

void SDL_PumpEvents(void)
{
    Forward<decltype(SDL_PumpEvents)>::call("SDL_PumpEvents", CALLER);
}

int SDL_WaitEvent(SDL_Event* event)
{
    return Forward<decltype(SDL_WaitEvent)>::call("SDL_WaitEvent", CALLER, event);
}

int SDL_WaitEventTimeout(SDL_Event* event, int timeout)
{
    return Forward<decltype(SDL_WaitEventTimeout)>::call("SDL_WaitEventTimeout", CALLER, event,
                                                         timeout);
}

int SDL_PeepEvents(SDL_Event* events, int numevents, SDL_eventaction action, Uint32 minType,
                   Uint32 maxType)
{
    return Forward<decltype(SDL_PeepEvents)>::call("SDL_PeepEvents", CALLER, events, numevents,
                                                   action, minType, maxType);
}

} // extern "C"
