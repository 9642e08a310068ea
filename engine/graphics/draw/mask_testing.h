// The masks' test surface. Nothing in this program makes mask data; this call puts a record
// in the table the way a create call would, so that tests can release it through its handle.
// Not for the engine's own use.
#pragma once

namespace mask_testing {

// A record with a small data block and the given check id in the first free slot: its
// handle, or -1 when the table is full.
int AddMaskData(int checkId);

}  // namespace mask_testing
