#include "engine/softrender/image_kernels.h"
#include "engine/softrender/kernel_settings.h"
#include "engine/softrender/shape_kernels.h"

void FillMemImageBox(MEMIMG*, const IntRect*, uint32_t) {
    // not yet built
}

void DrawMemImageLine(MEMIMG*, int, int, int, int, uint32_t) {
    // not yet built
}

void DrawMemImageLines(MEMIMG*, const MemImageLine*, int) {
    // not yet built
}

void DrawMemImageEllipse(MEMIMG*, int, int, int, int, uint32_t, int) {
    // not yet built
}
