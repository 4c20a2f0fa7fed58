// The Linux build on Wayland: a private headless sway (wlroots' headless back
// end, drawing in software), the program on SDL's Wayland back end with no X
// display at all, and the compositor's own view of it: the window's title and
// size from sway's window events (a swaymsg subscription, its JSON parsed
// here), its pixels through the wlr-screencopy protocol, over a connection to
// sway this target keeps open.
// A close request comes from sway, keys from a virtual keyboard (wtype); there
// is no pointer device to click with. Wayland lets the compositor place
// windows, so the position is not the program's to choose.

#include "harness.h"
#include "scene.h"

#include <nlohmann/json.hpp>
#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wayland-client.h>
#include <wlr-screencopy-unstable-v1-client-protocol.h>

#include <array>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <stdexcept>
#include <thread>

namespace harness
{
namespace
{

// sway 1.7 will not run as root; it runs as nobody then.
constexpr uid_t nobody = 65534;

// The compositor's settings: an output the window's size, no decorations.
// The rule floats every window at its own size: sway 1.7 would tile one
// whose size hints are not fixed, as SDL 2.26's are not.
std::string swayConfig()
{
    return "xwayland disable\n"
           "swaybg_command -\n"
           "output HEADLESS-1 mode " +
           std::to_string(scene::width) + "x" + std::to_string(scene::height) +
           "@250Hz position 0 0\n"
           "default_border none\n"
           "default_floating_border none\n"
           "focus_follows_mouse no\n"
           "for_window [shell=\"xdg_shell\"] floating enable\n";
}

// Runs one of the compositor's tools (SWAYMSG_BIN, WTYPE_BIN) to its end.
Result runTool(const std::vector<std::string>& argv, const std::filesystem::path& cwd,
               const std::vector<std::string>& env)
{
    Child tool(argv, cwd, env);
    return tool.wait(std::chrono::seconds(20));
}

// One capture through wlroots' wlr-screencopy-unstable-v1 (bound at version
// 1) as it goes: a frame asks for a region of an output; the compositor names
// the buffer it wants (buffer), the client hands one over (copy), and the
// compositor fills it at its next repaint (ready) or gives up (failed).
struct Capture {
    bool offered = false, done = false, ok = false;
    uint32_t format = 0, width = 0, height = 0, stride = 0, flags = 0;
};

const zwlr_screencopy_frame_v1_listener frameListener{
    [](void* data, zwlr_screencopy_frame_v1*, uint32_t format, uint32_t width, uint32_t height,
       uint32_t stride) {
        auto& c = *static_cast<Capture*>(data);
        c = Capture{true, false, false, format, width, height, stride, 0};
    },
    [](void* data, zwlr_screencopy_frame_v1*, uint32_t flags) {
        static_cast<Capture*>(data)->flags = flags;
    },
    [](void* data, zwlr_screencopy_frame_v1*, uint32_t, uint32_t, uint32_t) {
        static_cast<Capture*>(data)->done = static_cast<Capture*>(data)->ok = true;
    },
    [](void* data, zwlr_screencopy_frame_v1*) { static_cast<Capture*>(data)->done = true; },
    // damage, linux_dmabuf and buffer_done: versions 2 and 3 only, so sway
    // sends none of them to a frame of a version 1 manager.
    nullptr,
    nullptr,
    nullptr,
};

// The compositor's globals this target binds.
struct Globals {
    wl_shm* shm = nullptr;
    wl_output* output = nullptr;
    wl_seat* seat = nullptr;
    zwlr_screencopy_manager_v1* screencopy = nullptr;
    uint32_t seatCapabilities = 0; // as the seat last told them
};

// sway tells each client of the seat its capabilities when it binds the seat
// and whenever a device of a new kind comes or the last of a kind goes.
const wl_seat_listener seatListener{
    [](void* data, wl_seat*, uint32_t capabilities) {
        static_cast<Globals*>(data)->seatCapabilities = capabilities;
    },
    // name: version 2 on, and the seat is bound at version 1.
    nullptr,
};

void registryGlobal(void* data, wl_registry* registry, uint32_t name, const char* interface,
                    uint32_t /*version*/)
{
    auto& g = *static_cast<Globals*>(data);
    if (std::strcmp(interface, wl_shm_interface.name) == 0 && g.shm == nullptr) {
        g.shm = static_cast<wl_shm*>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
    } else if (std::strcmp(interface, wl_output_interface.name) == 0 && g.output == nullptr) {
        g.output =
            static_cast<wl_output*>(wl_registry_bind(registry, name, &wl_output_interface, 1));
    } else if (std::strcmp(interface, wl_seat_interface.name) == 0 && g.seat == nullptr) {
        g.seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
        wl_seat_add_listener(g.seat, &seatListener, &g);
    } else if (std::strcmp(interface, zwlr_screencopy_manager_v1_interface.name) == 0 &&
               g.screencopy == nullptr) {
        g.screencopy = static_cast<zwlr_screencopy_manager_v1*>(
            wl_registry_bind(registry, name, &zwlr_screencopy_manager_v1_interface, 1));
    }
}

void registryGlobalRemove(void* /*data*/, wl_registry* /*registry*/, uint32_t /*name*/) {}

const wl_registry_listener registryListener{registryGlobal, registryGlobalRemove};

class SwayScreen : public Screen
{
  public:
    SwayScreen(std::filesystem::path dir, std::string ipc, std::vector<std::string> env)
        : dir_(std::move(dir)), ipc_(std::move(ipc)), env_(std::move(env))
    {
    }

    void follow(pid_t program)
    {
        pid_ = program;
    }

    // Each view sway shows: its process, title and place on the output, as
    // sway's window events have told them (see WaylandTarget::startSway).
    // The events come as they happen, so the watcher finds the window the
    // moment sway shows it, without a process of its own for each look.
    bool find(Watch& w) override
    {
        readEvents();
        w.shownWindows = static_cast<int>(views_.size());
        for (const auto& entry : views_) {
            const View& view = entry.second;
            if (view.pid != pid_) {
                continue;
            }
            x_ = view.x;
            y_ = view.y;
            w.width = view.width;
            w.height = view.height;
            w.names.clear();
            if (view.name) {
                w.names.push_back(*view.name);
            }
            w.position.reset();
            return w.width > 0 && w.height > 0;
        }
        return false;
    }

    // Reads sway's events from `events`, a swaymsg subscription to its
    // window and tick events, which writes each as a line of JSON.
    void listen(Child& events)
    {
        events_ = &events;
    }

    // Whether sway has taken the subscription: it answers one to its tick
    // events with a first tick at once, which tells that the window events
    // will come from then on.
    bool subscribed()
    {
        readEvents();
        return subscribed_;
    }

    ~SwayScreen() override
    {
        if (display_ != nullptr) {
            wl_display_disconnect(display_);
        }
    }
    SwayScreen(const SwayScreen&) = delete;
    SwayScreen& operator=(const SwayScreen&) = delete;
    SwayScreen(SwayScreen&&) = delete;
    SwayScreen& operator=(SwayScreen&&) = delete;

    // A client of sway's of its own, kept for every look: a screenshot
    // program for each look would cost a process and a connection, tens of milliseconds on a
    // busy machine, and the watcher would see the frame come and go late.
    void connect(const std::string& socket)
    {
        display_ = wl_display_connect(socket.c_str());
        if (display_ == nullptr) {
            throw std::runtime_error("cannot connect to sway at " + socket);
        }
        wl_registry* registry = wl_display_get_registry(display_);
        wl_registry_add_listener(registry, &registryListener, &globals_);
        wl_display_roundtrip(display_);
        if (globals_.shm == nullptr || globals_.output == nullptr || globals_.seat == nullptr ||
            globals_.screencopy == nullptr) {
            throw std::runtime_error("sway offers no wl_shm, wl_output, wl_seat or wlr-screencopy");
        }
        // The seat's first capabilities, which it sends once bound.
        wl_display_roundtrip(display_);
    }

    // Waits until sway's seat has a keyboard, or has none, as the seat tells
    // its clients (SDL among them); false after 30 seconds.
    bool awaitKeyboard(bool present)
    {
        return dispatchUntil(
            [&] {
                return ((globals_.seatCapabilities & WL_SEAT_CAPABILITY_KEYBOARD) != 0) == present;
            },
            std::chrono::seconds(30));
    }

    std::optional<Image> grab(int x, int y, int width, int height) override
    {
        Capture c;
        zwlr_screencopy_frame_v1* frame = zwlr_screencopy_manager_v1_capture_output_region(
            globals_.screencopy, 0, globals_.output, x_ + x, y_ + y, width, height);
        zwlr_screencopy_frame_v1_add_listener(frame, &frameListener, &c);
        std::optional<Image> img;
        if (dispatchUntil([&] { return c.offered || c.done; }) && c.offered && !c.done) {
            img = copy(frame, c, width, height);
        }
        zwlr_screencopy_frame_v1_destroy(frame);
        return img;
    }

    void actAsUser() override
    {
        tool({SWAYMSG_BIN, "-s", ipc_, "[pid=" + std::to_string(pid_) + "] kill"});
        tool({WTYPE_BIN, "-k", "Escape", "-k", "q", "-k", "Return", "-k", "space"});
    }

  private:
    Result tool(const std::vector<std::string>& argv) const
    {
        return runTool(argv, dir_, env_);
    }

    // The events that have come in full since the last look.
    void readEvents()
    {
        const std::string& out = events_->outSoFar();
        for (size_t end = out.find('\n', read_); end != std::string::npos;
             end = out.find('\n', read_)) {
            const auto event = nlohmann::json::parse(out.substr(read_, end - read_));
            read_ = end + 1;
            note(event);
        }
    }

    // A window event names what changed and the container it changed, with
    // the container's process (none for a container that holds no view), its
    // place and size, and its title. sway tells of a new window before it has
    // either (a null name, 0 x 0): find() counts it once it has a size, and
    // gives no name for it while its name is still null.
    void note(const nlohmann::json& event)
    {
        if (event.contains("first")) {
            subscribed_ = subscribed_ || event.at("first").get<bool>();
            return;
        }
        const nlohmann::json& container = event.at("container");
        const auto id = container.at("id").get<int64_t>();
        if (event.at("change") == "close") {
            views_.erase(id);
            return;
        }
        const auto pid = container.find("pid");
        if (pid == container.end() || pid->is_null()) {
            return;
        }
        const nlohmann::json& rect = container.at("rect");
        const nlohmann::json& name = container.at("name");
        views_[id] = View{pid->get<pid_t>(),
                          rect.at("x").get<int>(),
                          rect.at("y").get<int>(),
                          rect.at("width").get<int>(),
                          rect.at("height").get<int>(),
                          name.is_null() ? std::nullopt
                                         : std::optional<std::string>(name.get<std::string>())};
    }

    // Reads sway's answers until `done`, for `limit` at most.
    template <typename Done>
    bool dispatchUntil(Done done, std::chrono::seconds limit = std::chrono::seconds(10))
    {
        const auto deadline = Clock::now() + limit;
        while (!done()) {
            if (wl_display_flush(display_) < 0 || Clock::now() > deadline) {
                return false;
            }
            if (wl_display_prepare_read(display_) != 0) {
                wl_display_dispatch_pending(display_);
                continue;
            }
            pollfd fd{wl_display_get_fd(display_), POLLIN, 0};
            if (poll(&fd, 1, 100) > 0) {
                if (wl_display_read_events(display_) < 0) {
                    return false;
                }
            } else {
                wl_display_cancel_read(display_);
            }
            if (wl_display_dispatch_pending(display_) < 0) {
                return false;
            }
        }
        return true;
    }

    // Hands the frame a shared-memory buffer of the kind it named and reads
    // the pixels back once sway has filled it.
    std::optional<Image> copy(zwlr_screencopy_frame_v1* frame, Capture& c, int width, int height)
    {
        // wl_shm's ARGB and XRGB are B, G, R, A in memory; DRM's ABGR and XBGR
        // (AB24, XB24) are R, G, B, A.
        const bool bgr = c.format == WL_SHM_FORMAT_ARGB8888 || c.format == WL_SHM_FORMAT_XRGB8888;
        const bool rgb = c.format == WL_SHM_FORMAT_ABGR8888 || c.format == WL_SHM_FORMAT_XBGR8888;
        if ((!bgr && !rgb) || c.width != static_cast<uint32_t>(width) ||
            c.height != static_cast<uint32_t>(height) || c.stride < c.width * 4) {
            return std::nullopt;
        }
        const size_t size = size_t{c.stride} * c.height;
        const int fd = memfd_create("grab", MFD_CLOEXEC);
        if (fd < 0 || ftruncate(fd, static_cast<off_t>(size)) != 0) {
            if (fd >= 0) {
                close(fd);
            }
            return std::nullopt;
        }
        void* map = mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
        wl_shm_pool* pool = wl_shm_create_pool(globals_.shm, fd, static_cast<int32_t>(size));
        wl_buffer* buffer = wl_shm_pool_create_buffer(pool, 0, width, height,
                                                      static_cast<int32_t>(c.stride), c.format);
        zwlr_screencopy_frame_v1_copy(frame, buffer);
        std::optional<Image> img;
        if (map != MAP_FAILED && dispatchUntil([&] { return c.done; }) && c.ok) {
            const auto* bytes = static_cast<const unsigned char*>(map);
            Image out;
            out.width = width;
            out.height = height;
            out.pixels.reserve(static_cast<size_t>(width) * static_cast<size_t>(height));
            for (int row = 0; row < height; ++row) {
                const int from = (c.flags & ZWLR_SCREENCOPY_FRAME_V1_FLAGS_Y_INVERT) != 0
                                     ? height - 1 - row
                                     : row;
                const size_t line = size_t{c.stride} * static_cast<size_t>(from);
                for (int col = 0; col < width; ++col) {
                    std::array<unsigned char, 4> p{};
                    // The buffer is the compositor's pixels, mapped.
                    // NOLINTNEXTLINE(cppcoreguidelines-pro-bounds-pointer-arithmetic)
                    std::memcpy(p.data(), bytes + line + (static_cast<size_t>(col) * 4), p.size());
                    out.pixels.push_back(bgr ? Rgb{p[2], p[1], p[0]} : Rgb{p[0], p[1], p[2]});
                }
            }
            img = std::move(out);
        }
        wl_buffer_destroy(buffer);
        wl_shm_pool_destroy(pool);
        if (map != MAP_FAILED) {
            munmap(map, size);
        }
        close(fd);
        return img;
    }

    std::filesystem::path dir_;
    std::string ipc_;
    std::vector<std::string> env_;
    wl_display* display_ = nullptr;
    Globals globals_;
    pid_t pid_ = -1;
    int x_ = 0, y_ = 0;
    struct View {
        pid_t pid = -1;
        int x = 0, y = 0, width = 0, height = 0;
        std::optional<std::string> name;
    };
    Child* events_ = nullptr;
    size_t read_ = 0; // how much of the events is read
    bool subscribed_ = false;
    std::map<int64_t, View> views_; // by sway's container id
};

class WaylandTarget : public Target
{
  public:
    explicit WaylandTarget(std::filesystem::path dir)
        : dir_(std::move(dir)), swayDir_(dir_ / "sway"), clientDir_(dir_ / "client"),
          ipc_((swayDir_ / "ipc.sock").string()), socket_((swayDir_ / "wayland-1").string()),
          screen_(dir_, ipc_, clientEnv())
    {
        startSway();
        screen_.connect(socket_);
    }

    Watch watch(const Launch& run) override
    {
        // As on a desktop with Wayland alone: no X display, and SDL left to
        // find the compositor by itself.
        std::vector<std::string> env{"DISPLAY", "WAYLAND_DISPLAY=" + socket_,
                                     "XDG_RUNTIME_DIR=" + clientDir_.string()};
        env.insert(env.end(), run.env.begin(), run.env.end());
        // SDL binds a keyboard only if the seat has one when it starts; this
        // one holds a virtual keyboard for the run, and is made afresh for
        // each (SDL 2.26 crashes on a seat whose keyboard went away).
        std::unique_ptr<Child> keyboard;
        if (run.userDuringHold) {
            keyboard = holdKeyboard();
        }
        std::vector<std::string> argv{programPath()};
        argv.insert(argv.end(), run.args.begin(), run.args.end());
        Child child(argv, dir_, baseEnv("", env));
        screen_.follow(child.pid());
        return watchRun(screen_, child, std::chrono::seconds(60), run.userDuringHold);
    }

    std::filesystem::path fontPath() const override
    {
        return dir_ / scene::fontPath;
    }

  private:
    // Wayland's clients (the program, wtype) get a runtime folder of
    // their own, and find sway's socket by its full path.
    std::vector<std::string> clientEnv() const
    {
        return {"PATH=/usr/local/bin:/usr/bin:/bin", "WAYLAND_DISPLAY=" + socket_,
                "XDG_RUNTIME_DIR=" + clientDir_.string()};
    }

    void startSway()
    {
        const bool root = geteuid() == 0;
        // sway, as nobody, must reach its folder and its configuration.
        using std::filesystem::perms;
        std::filesystem::permissions(dir_,
                                     perms::owner_all | perms::group_exec | perms::others_exec);
        std::filesystem::create_directory(swayDir_);
        std::filesystem::create_directory(clientDir_);
        std::filesystem::permissions(swayDir_, perms::owner_all);
        std::filesystem::permissions(clientDir_, perms::owner_all);
        if (root && chown(swayDir_.c_str(), nobody, nobody) != 0) {
            throw std::runtime_error("cannot hand sway its folder");
        }
        const auto config = dir_ / "sway.conf";
        std::ofstream(config) << swayConfig();
        std::filesystem::permissions(config, perms::owner_read | perms::owner_write |
                                                 perms::group_read | perms::others_read);

        // Its log goes to a file, the case's: nothing reads its output while it runs.
        std::vector<std::string> argv;
        if (root) {
            argv.insert(argv.end(),
                        {SETPRIV_BIN, "--reuid=65534", "--regid=65534", "--clear-groups"});
        }
        // txn-timeout: sway holds a window's new frame back until the client
        // has answered its latest configure, 200 ms at most. This program
        // answers none (it reads no events), so every frame would show
        // 200 ms late; sway's debug setting shortens that wait to 5 ms.
        argv.insert(argv.end(), {SWAY_BIN, "-c", config.string(), "-D", "txn-timeout=5"});
        sway_ = std::make_unique<Child>(
            argv, dir_,
            std::vector<std::string>{
                "PATH=/usr/local/bin:/usr/bin:/bin", "HOME=" + swayDir_.string(),
                "XDG_RUNTIME_DIR=" + swayDir_.string(), "SWAYSOCK=" + ipc_, "WLR_BACKENDS=headless",
                "WLR_LIBINPUT_NO_DEVICES=1", "WLR_RENDERER=pixman"},
            std::vector<int>{}, Output::discard, swayLog());
        const auto deadline = Clock::now() + std::chrono::seconds(60);
        while (!ready()) {
            if (sway_->exited() || Clock::now() > deadline) {
                throw std::runtime_error("sway did not start");
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }

        events_ = std::make_unique<Child>(std::vector<std::string>{SWAYMSG_BIN, "-s", ipc_, "-m",
                                                                   "-r", "-t", "subscribe",
                                                                   R"(["window", "tick"])"},
                                          dir_, clientEnv());
        screen_.listen(*events_);
        while (!screen_.subscribed()) {
            if (events_->exited() || Clock::now() > deadline) {
                throw std::runtime_error("sway's window events did not come");
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    std::filesystem::path swayLog() const
    {
        const auto log = Evidence::current().logFile("sway.log");
        return log.empty() ? dir_ / "sway.log" : log;
    }

    bool ready() const
    {
        std::error_code ec;
        return std::filesystem::exists(socket_, ec) && std::filesystem::exists(ipc_, ec) &&
               runTool({SWAYMSG_BIN, "-s", ipc_, "-t", "get_version"}, dir_, clientEnv()).status ==
                   0;
    }

    // The seat's keyboard is wtype's only once the last run's is gone: the
    // seat would tell of no change while both were there.
    std::unique_ptr<Child> holdKeyboard()
    {
        if (!screen_.awaitKeyboard(false)) {
            throw std::runtime_error("the last run's keyboard stayed on sway's seat");
        }
        auto keyboard = std::make_unique<Child>(
            std::vector<std::string>{WTYPE_BIN, "-s", "600000", "-k", "F24"}, dir_, clientEnv());
        if (!screen_.awaitKeyboard(true)) {
            throw std::runtime_error("sway's seat got no keyboard");
        }
        return keyboard;
    }

    std::filesystem::path dir_;
    std::filesystem::path swayDir_;
    std::filesystem::path clientDir_;
    std::string ipc_;
    std::string socket_;
    SwayScreen screen_;
    std::unique_ptr<Child> sway_;
    std::unique_ptr<Child> events_; // ends before sway does
};

// A failing case keeps what it saw and says how to run it again
// (harness.h), under the name CTest gives it (CASES_PREFIX, this target's).
[[maybe_unused]] const bool keepsEvidence = keepEvidenceOfFailures(CASES_PREFIX);

} // namespace

const Abilities& abilities()
{
    static const Abilities can = [] {
        Abilities a;
        // Where the window goes is the compositor's.
        a.placesWindowAsAsked = false;
        return a;
    }();
    return can;
}

std::unique_ptr<Target> makeTarget(const std::filesystem::path& dir)
{
    return std::make_unique<WaylandTarget>(dir);
}

} // namespace harness
