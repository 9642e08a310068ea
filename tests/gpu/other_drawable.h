// A pbuffer of another library's own, to which it binds the GL context current on the thread
// (as a library that keeps the thread's context but draws on a surface of its own does): 16 x
// 16, of the context's own configuration, through the interface the context is of (GLX on
// SDL's X11 driver, EGL on the others, as a windowless device's context).
#pragma once

#include <memory>

class OtherDrawable {
  public:
    OtherDrawable();
    ~OtherDrawable();
    // Whether the context is bound to the pbuffer.
    bool Bound() const;

  private:
    struct Made;
    std::unique_ptr<Made> made_;
};
