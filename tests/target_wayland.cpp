// The Linux build on Wayland: a private headless sway (wlroots' headless back
// end, drawing in software), the program on SDL's Wayland back end with no X
// display at all, and the compositor's own view of it: the window's title and
// size from sway's tree (swaymsg, read with jq), its pixels from grim. A close
// request comes from sway, keys from a virtual keyboard (wtype); there is no
// pointer device to click with. Wayland lets the compositor place windows, so
// the position is not the program's to choose.

#include "target.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace harness
{
namespace
{

// sway 1.7 will not run as root; it runs as nobody then.
constexpr uid_t nobody = 65534;

const char* const swayConfig = R"(xwayland disable
swaybg_command -
output HEADLESS-1 mode 640x640@250Hz position 0 0
default_border none
default_floating_border none
focus_follows_mouse no
for_window [shell="xdg_shell"] floating enable
)";
// The rule floats every window at its own size: sway 1.7 would tile one
// whose size hints are not fixed, as SDL 2.26's are not.

// Runs one of the compositor's tools, found on PATH, to its end.
Result runTool(const std::vector<std::string>& argv, const std::filesystem::path& cwd,
               const std::vector<std::string>& env)
{
    std::vector<std::string> command{"/usr/bin/env"};
    command.insert(command.end(), argv.begin(), argv.end());
    Child tool(command, cwd, env);
    return tool.wait(std::chrono::seconds(20));
}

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
        found_ = false;
    }

    // Each view in sway's tree: its process, title and place on the output.
    // Reading the tree takes two processes, slow on a busy machine, and the
    // watcher asks for it until the frame shows; so a view found is taken as
    // it was for a quarter of a second.
    bool find(Watch& w) override
    {
        if (found_ && Clock::now() - foundAt_ < std::chrono::milliseconds(250))
            return true;
        found_ = false;
        const Result tree = tool({"swaymsg", "-s", ipc_, "-t", "get_tree"});
        if (tree.status != 0)
            return false;
        const auto file = dir_ / "tree.json";
        std::ofstream(file) << tree.out;
        const Result views = tool(
            {"jq", "-r",
             ".. | objects | select(.pid? != null and .type? != \"workspace\") | "
             "\"\\(.pid)\\t\\(.rect.x) \\(.rect.y) \\(.rect.width) \\(.rect.height)\\t\\(.name)\"",
             file.string()});
        std::istringstream lines(views.out);
        int shown = 0;
        bool found = false;
        for (std::string line; std::getline(lines, line);) {
            ++shown;
            std::istringstream fields(line);
            std::string pid, rect, name;
            std::getline(fields, pid, '\t');
            std::getline(fields, rect, '\t');
            std::getline(fields, name);
            if (pid != std::to_string(pid_))
                continue;
            std::istringstream(rect) >> x_ >> y_ >> w.width >> w.height;
            w.names = {name};
            w.position.reset();
            found = w.width > 0 && w.height > 0;
        }
        w.shownWindows = shown;
        found_ = found;
        foundAt_ = Clock::now();
        return found;
    }

    std::optional<Image> grab(int x, int y, int width, int height) override
    {
        const std::string geometry = std::to_string(x_ + x) + "," + std::to_string(y_ + y) + " " +
                                     std::to_string(width) + "x" + std::to_string(height);
        const Result shot = tool({"grim", "-g", geometry, "-t", "ppm", "-"});
        if (shot.status != 0)
            return std::nullopt;
        return readPpm(shot.out, width, height);
    }

    // Each look costs a grim and a capture in sway, so the watcher looks a
    // little less often than on X, which leaves more of a busy machine to the
    // program and the compositor.
    std::chrono::milliseconds pause() const override
    {
        return std::chrono::milliseconds(15);
    }

    void disturb() override
    {
        tool({"swaymsg", "-s", ipc_, "[pid=" + std::to_string(pid_) + "] kill"});
        tool({"wtype", "-k", "Escape", "-k", "q", "-k", "Return", "-k", "space"});
    }

  private:
    Result tool(const std::vector<std::string>& argv) const
    {
        return runTool(argv, dir_, env_);
    }

    // grim's binary PPM: "P6", width, height, 255, then the RGB bytes.
    static std::optional<Image> readPpm(const std::string& ppm, int width, int height)
    {
        std::istringstream in(ppm);
        std::string magic;
        int w = 0, h = 0, max = 0;
        in >> magic >> w >> h >> max;
        in.get();
        if (magic != "P6" || w != width || h != height || max != 255)
            return std::nullopt;
        const size_t start = static_cast<size_t>(in.tellg());
        if (ppm.size() < start + static_cast<size_t>(w) * static_cast<size_t>(h) * 3)
            return std::nullopt;
        Image img;
        img.width = w;
        img.height = h;
        for (size_t i = start; i + 2 < ppm.size(); i += 3)
            img.pixels.push_back(Rgb{static_cast<unsigned char>(ppm[i]),
                                     static_cast<unsigned char>(ppm[i + 1]),
                                     static_cast<unsigned char>(ppm[i + 2])});
        return img;
    }

    std::filesystem::path dir_;
    std::string ipc_;
    std::vector<std::string> env_;
    pid_t pid_ = -1;
    int x_ = 0, y_ = 0;
    bool found_ = false;
    Clock::time_point foundAt_;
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
    }

    Watch watch(const Launch& run) override
    {
        // As on a desktop with Wayland alone: no X display, and SDL left to
        // find the compositor by itself.
        std::vector<std::string> env{"DISPLAY", "SDL_VIDEODRIVER", "WAYLAND_DISPLAY=" + socket_,
                                     "XDG_RUNTIME_DIR=" + clientDir_.string()};
        env.insert(env.end(), run.env.begin(), run.env.end());
        // SDL binds a keyboard only if the seat has one when it starts; this
        // one holds a virtual keyboard for the run, and is made afresh for
        // each (SDL 2.26 crashes on a seat whose keyboard went away).
        std::unique_ptr<Child> keyboard;
        if (run.disturb)
            keyboard = holdKeyboard();
        std::vector<std::string> argv{programPath()};
        argv.insert(argv.end(), run.args.begin(), run.args.end());
        Child child(argv, dir_, baseEnv("", env));
        screen_.follow(child.pid());
        return watchRun(screen_, child, std::chrono::seconds(60), run.disturb);
    }

    std::filesystem::path fontFile() const override
    {
        return dir_ / fontPath;
    }
    // Each look at sway's screen is a grim of its own, 10 ms on an idle
    // machine and 50 ms and more on a busy one, so the watcher sees the frame
    // come and go later than on X. Its figures for a 3000 ms hold run from
    // about 2880 ms idle and 2800 ms busy up, those for a 2800 ms hold stay
    // under 2750 ms; the bar sits between.
    std::chrono::milliseconds holdBar() const override
    {
        return std::chrono::milliseconds(2850);
    }
    bool placesWindowAsAsked() const override
    {
        return false;
    }

  private:
    // Wayland's clients (the program, grim, wtype) get a runtime folder of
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
        std::filesystem::permissions(dir_, std::filesystem::perms(0711));
        std::filesystem::create_directory(swayDir_);
        std::filesystem::create_directory(clientDir_);
        std::filesystem::permissions(swayDir_, std::filesystem::perms(0700));
        std::filesystem::permissions(clientDir_, std::filesystem::perms(0700));
        if (root && chown(swayDir_.c_str(), nobody, nobody) != 0)
            throw std::runtime_error("cannot hand sway its folder");
        const auto config = dir_ / "sway.conf";
        std::ofstream(config) << swayConfig;
        std::filesystem::permissions(config, std::filesystem::perms(0644));

        // Its log goes to a file: nothing reads its output while it runs.
        std::vector<std::string> argv{"/bin/sh", "-c", "exec \"$0\" \"$@\" >sway.log 2>&1",
                                      "/usr/bin/env"};
        if (root)
            argv.insert(argv.end(),
                        {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
        // txn-timeout: sway holds a window's new frame back until the client
        // has answered its latest configure, 200 ms at most. This program
        // answers none (it reads no events), so every frame would show
        // 200 ms late; sway's debug setting shortens that wait to 5 ms.
        argv.insert(argv.end(), {"sway", "-c", config.string(), "-D", "txn-timeout=5"});
        sway_ = std::make_unique<Child>(
            argv, dir_,
            std::vector<std::string>{
                "PATH=/usr/local/bin:/usr/bin:/bin", "HOME=" + swayDir_.string(),
                "XDG_RUNTIME_DIR=" + swayDir_.string(), "SWAYSOCK=" + ipc_, "WLR_BACKENDS=headless",
                "WLR_LIBINPUT_NO_DEVICES=1", "WLR_RENDERER=pixman"});
        const auto deadline = Clock::now() + std::chrono::seconds(60);
        while (!ready()) {
            if (sway_->exited() || Clock::now() > deadline)
                throw std::runtime_error("sway did not start");
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    bool ready() const
    {
        std::error_code ec;
        return std::filesystem::exists(socket_, ec) && std::filesystem::exists(ipc_, ec) &&
               runTool({"swaymsg", "-s", ipc_, "-t", "get_version"}, dir_, clientEnv()).status == 0;
    }

    std::unique_ptr<Child> holdKeyboard() const
    {
        auto keyboard = std::make_unique<Child>(
            std::vector<std::string>{"/usr/bin/env", "wtype", "-s", "600000", "-k", "F24"}, dir_,
            clientEnv());
        const auto deadline = Clock::now() + std::chrono::seconds(30);
        const auto file = dir_ / "seats.json";
        while (Clock::now() < deadline) {
            const Result seats =
                runTool({"swaymsg", "-s", ipc_, "-t", "get_seats"}, dir_, clientEnv());
            std::ofstream(file) << seats.out;
            const Result caps =
                runTool({"jq", ".[0].capabilities", file.string()}, dir_, clientEnv());
            // Bit 2 of a seat's capabilities is its keyboard.
            if (caps.status == 0 && !caps.out.empty() && (std::stoi(caps.out) & 2) != 0)
                return keyboard;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        throw std::runtime_error("sway's seat got no keyboard");
    }

    std::filesystem::path dir_;
    std::filesystem::path swayDir_;
    std::filesystem::path clientDir_;
    std::string ipc_;
    std::string socket_;
    SwayScreen screen_;
    std::unique_ptr<Child> sway_;
};

} // namespace

Abilities abilities()
{
    return {};
}

std::unique_ptr<Target> makeTarget(const std::filesystem::path& dir)
{
    return std::make_unique<WaylandTarget>(dir);
}

} // namespace harness
