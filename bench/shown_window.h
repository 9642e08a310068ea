// The frame a window shows, read back from the window system after the present: on an X
// server the window's image as the server holds it; on SDL's offscreen driver, whose windows
// are GL pbuffers that nothing shows, the pbuffer itself. Not a back buffer or a surface in
// memory, which a present that was skipped leaves as they were.
#pragma once

#include <SDL2/SDL.h>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "bench/picture.h"

namespace bench {

// Whether SDL's video runs on an X server.
bool OnXServer();

// Waits until the window system has done what SDL asked of it so far, so that the events it
// gave back are there to be taken (on an X server; SDL's windows share one connection to it,
// so any of them stands for all).
void WaitForWindowSystem(SDL_Window* window);

// A side's window, as the window system shows it.
class ShownWindow {
  public:
    virtual ~ShownWindow() = default;
    // Shows the window on top of the others (on an X server); true when it was hidden.
    virtual bool ShowOnTop() const = 0;
    virtual void Hide() const = 0;
    // Fills what the window shows with a colour (0x00RRGGBB).
    virtual void Fill(uint32_t colour) const = 0;
    // What the window shows now: "" when it was read, else why not.
    virtual std::string Read(Picture* shown) const = 0;
};

// An SDL window; context is the GL context drawing into it (null for none), through which the
// window is read where no X server shows it.
class SdlShownWindow : public ShownWindow {
  public:
    SdlShownWindow(SDL_Window* window, SDL_GLContext context = nullptr) : window_(window), context_(context) {}
    bool ShowOnTop() const override;
    void Hide() const override;
    void Fill(uint32_t colour) const override;
    std::string Read(Picture* shown) const override;

  private:
    SDL_Window* window_;
    SDL_GLContext context_;
};

// What a judge of a window's frame says of what it shows: "" when it is the frame wanted, else
// what differs.
using Judge = std::function<std::string(const Picture& shown)>;

// A frame of a checked round: runs frame number i, or the lead frame that goes right before it
// (lead: a frame of its own, unlike every frame of the round), and gives the judge of what the
// window must show after it (none for a lead). The judge works out what it wants when called,
// after the window was read, so that nothing but the frames' own work comes between a lead
// frame and the next.
using CheckedFrame = std::function<Judge(int i, bool lead)>;

// Runs count frames with the window shown on top of the others, each on a window whose shown
// content was first filled with a colour that no frame leaves there and right after one or two
// lead frames, in turn (which first, at random), and has each frame's judge look at what the
// window shows after it: "" when every frame showed what it must, else the first that did not
// and what differed. So a present that is skipped shows a lead frame or the fill, and one held
// back because a present came just before it is seen too, as the timed frames come one right
// after the other; a window that drops every other present drops a checked one, whichever
// presents it counts from; one that shows an earlier frame fails when the frames differ from
// each other (a colour or a place of their own), which the benchmarks' checked rounds make
// them. A window that was hidden is hidden again (a hidden window's presents reach no screen,
// so it is read only here).
std::string CheckEachShownFrame(const ShownWindow& window, int count, const CheckedFrame& frame);

// The frames of a checked timed round of a side, checked as the frames of a checked round are:
// its window shown on top of the others and filled with the colour that no frame leaves there
// before the frames, and what it shows after them judged: "" when it is the frame wanted, else
// what differed. A window that was hidden is hidden again.
std::string CheckShownFrames(const ShownWindow& window, const std::function<void()>& frames,
                             const Judge& judge);

}  // namespace bench
