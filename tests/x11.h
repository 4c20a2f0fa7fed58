// The X11 side of the tests: a private Xvfb, a client's view of it (the
// top-level windows, their names, geometry and pixels, and a user's input to
// them), and that view as the watcher's Screen. The programs that run the
// program on an X server link these, and with them Xlib.
#ifndef SIMPLE_GRAPHICS_TESTS_X11_H
#define SIMPLE_GRAPHICS_TESTS_X11_H

#include "harness.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

// Xlib's Display, named as Xlib names it, without its header and macros.
struct _XDisplay; // NOLINT(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)

namespace harness
{

// An Xvfb of our own on a display number it picks itself.
class Xvfb
{
  public:
    Xvfb();
    ~Xvfb();
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;
    Xvfb(Xvfb&&) = delete;
    Xvfb& operator=(Xvfb&&) = delete;
    const std::string& display() const
    {
        return display_;
    }

  private:
    std::unique_ptr<Child> server_;
    std::string display_;
};

using XWindow = unsigned long; // Xlib's Window, without its macros

// A connection to the X server, with X errors recorded instead of fatal.
class XConn
{
  public:
    explicit XConn(const std::string& display);
    ~XConn();
    XConn(const XConn&) = delete;
    XConn& operator=(const XConn&) = delete;
    XConn(XConn&&) = delete;
    XConn& operator=(XConn&&) = delete;

    // The viewable top-level windows, in stacking order, less those of one
    // pixel's height or width (Wine keeps such helper windows mapped).
    std::vector<XWindow> viewableTopLevels();
    std::string wmName(XWindow w);
    std::string netWmName(XWindow w);
    // Position relative to the root window, and size.
    bool geometry(XWindow w, int& x, int& y, int& width, int& height);
    std::optional<Image> grab(XWindow w, int x, int y, int width, int height);
    // What a user might do to the window: ask it to close (WM_DELETE_WINDOW),
    // move the pointer in, click it and press keys.
    void actAsUser(XWindow w);

  private:
    _XDisplay* dpy_ = nullptr;
};

// The X server's view, for watchRun.
class XScreen : public Screen
{
  public:
    explicit XScreen(const std::string& display) : x_(display) {}
    bool find(Watch& w) override;
    std::optional<Image> grab(int x, int y, int width, int height) override;
    void actAsUser() override;

  private:
    XConn x_;
    XWindow win_ = 0;
};

} // namespace harness

#endif
