// Thread set-up shared by the whole process. Call from the main thread before threads start.
#pragma once

#include <cstddef>

namespace zelk::platform {

// Stack size of threads created from now on without an explicit size (std::thread).
// Small stacks let the C library reuse cached stacks instead of mapping 8 MiB per thread.
bool SetDefaultThreadStackSize(size_t bytes);

}  // namespace zelk::platform
