#pragma once
// Buffers that held a password are overwritten before their memory goes back
// to the allocator, so that a secret does not linger in freed heap.

#include <string>

namespace qh {

// Overwrites every byte of `buffer` (in a way the optimiser keeps) and
// empties it. Grow such buffers only after reserving their final size, so
// that no earlier copy is left behind by a reallocation.
void wipe(std::string& buffer);

// Wipes a buffer when the scope ends, on every way out.
class WipeOnExit {
  public:
    explicit WipeOnExit(std::string& buffer) : buffer_(&buffer) {}
    ~WipeOnExit() { wipe(*buffer_); }
    WipeOnExit(const WipeOnExit&) = delete;
    WipeOnExit& operator=(const WipeOnExit&) = delete;

  private:
    std::string* buffer_;
};

} // namespace qh
