#include "engine/core/pending_entry_points.h"
