/*
 * Replaces the inactive-window picture with an independent copy and switches the layered style,
 * both by changing the engine's own global state.
 */
#include "engine/window/window_testing.h"

#include "engine/core/window_state.h"
#include "engine/image/image.h"
#include "engine/window/window_extras.h"
#include "engine/window/window_mode.h"
#include "platform/window/layered_window.h"

namespace window_testing {

int SetInactivePicture(const ImageBuffer* image) {
    ReleaseInactivePicture();
    if (image == nullptr) return 0;
    // Built aside and stored only once both steps succeed; after a failure there is no picture,
    // since the old one is already released.
    ImageBuffer copy{};
    if (CreateImageBuffer(image->width, image->height, &image->layout, &copy) != 0 ||
        BlitImage(0, 0, image->width, image->height, 0, 0, image, &copy) != 0) {
        ReleaseImageBuffer(&copy);
        return -1;
    }
    InactivePicture.image = copy;
    return 0;
}

int SetLayeredWindowFlag(int on) {
    WindowSystem.layeredWindow = on ? 1 : 0;
    if (!HasMainWindow()) return 0;
    // Without a window only the flag changes, and CreateMainWindow picks it up through
    // CurrentWindowExStyle.
    ApplyWindowStyle();
    FitWindowToClient();
    if (!on) platform::EndLayeredWindow(WindowSystem.mainWindow);
    return 0;
}

}  // namespace window_testing
