// A window of the platform's as the window system shows it (bench/shown_window.h): shown,
// filled and read on an X server through the platform's own calls and test surface; where no
// X server shows it, through the GL context of the device on it, if any.
#pragma once

#include <SDL2/SDL.h>

#include <string>

#include "bench/shown_window.h"
#include "platform/gdi/software_screen_testing.h"
#include "platform/window/window.h"

namespace bench {

class PlatformShownWindow : public ShownWindow {
  public:
    // sdlWindow and context: the SDL window a device's GL context draws into, and that
    // context (null for none).
    explicit PlatformShownWindow(platform::Window* window, SDL_Window* sdlWindow = nullptr,
                                 SDL_GLContext context = nullptr)
        : window_(window), gl_(sdlWindow, context) {}

    bool ShowOnTop() const override {
        if (!OnXServer()) return false;
        const bool hidden = !platform::IsWindowVisible(window_);
        if (hidden) platform::ShowWindow(window_, platform::ShowCommand::Show);
        platform::RaiseWindow(window_);
        return hidden;
    }
    void Hide() const override { platform::ShowWindow(window_, platform::ShowCommand::Hide); }
    void Fill(uint32_t colour) const override {
        if (!OnXServer()) return gl_.Fill(colour);
        platform::testing::FillWindowOnXServer(window_, colour);
    }
    std::string Read(Picture* shown) const override {
        if (!OnXServer()) return gl_.Read(shown);
        if (!platform::testing::ReadWindowFromXServer(window_, &shown->width, &shown->height, &shown->pixels))
            return "its window could not be read from the X server (not shown?)";
        return "";
    }

  private:
    platform::Window* window_;
    SdlShownWindow gl_;
};

}  // namespace bench
