// The scene a correct run of simple-graphics shows, as the tests expect it,
// written once: the frame oracle, the call-recording checks, the end-to-end
// cases and the benchmark read it from here. The program keeps its own
// literals; what keeps the two in agreement is the tests themselves, which
// compare the real program's pixels and recorded calls with these values.
#ifndef SIMPLE_GRAPHICS_TESTS_SCENE_H
#define SIMPLE_GRAPHICS_TESTS_SCENE_H

namespace scene
{

struct Rgb {
    int r, g, b;
    constexpr bool operator==(const Rgb& o) const
    {
        return r == o.r && g == o.g && b == o.b;
    }
};

// The SDL subsystems the program starts: the timer, audio, video, joystick,
// haptic, game controller and events (SDL_INIT_*), and not the sensor.
inline constexpr unsigned sdlSubsystems = 0x7231;

// The window: its title, where the program asks for it, its size.
inline constexpr const char* title = "Simple Graphics";
inline constexpr int x = 100;
inline constexpr int y = 100;
inline constexpr int width = 640;
inline constexpr int height = 640;

inline constexpr Rgb background{0, 128, 128};

struct Disc {
    int centreX, centreY, radius;
    Rgb colour;
};
inline constexpr Disc disc{305, 375, 20, {0, 0, 255}};

struct Greeting {
    const char* text;
    int pointSize;
    Rgb colour;
};
inline constexpr Greeting greeting{"Hello Orvek", 50, {255, 255, 255}};

// How long the frame stays up.
inline constexpr int holdMs = 3000;

// Where the program opens its font, relative to its working directory.
inline constexpr const char* fontPath = "C:/Windows/Fonts/verdana.ttf";

// What the program writes when a step fails, before SDL's error text where
// it gives one, and before a line end where it writes one.
inline constexpr const char* initFailure = " Failed to initialize SDL : ";
inline constexpr const char* windowFailure = "Failed to create window : ";
inline constexpr const char* rendererFailure = "Failed to create renderer : ";
inline constexpr const char* surfaceFailure = "Failed to create surface : ";
inline constexpr const char* textureFailure = "Failed to create texture : ";
inline constexpr const char* noFont = "Error: No Font";

} // namespace scene

#endif
