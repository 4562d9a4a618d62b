#pragma once
// Wiping buffers that held a secret (a password, a sign-in code) once they are
// no longer needed, so that the bytes do not linger in freed memory.

#include <cstddef>
#include <string>

namespace qh {

// Overwrites every byte `text` owns, its unused capacity included, with zeros
// in a way the compiler cannot leave out, and leaves it empty. Its capacity is
// kept, so nothing is freed unwiped.
void wipe(std::string& text);
// Overwrites `size` bytes at `data` with zeros, as `wipe` does.
void wipeBytes(char* data, std::size_t size);

// Wipes the string on leaving the scope, however it is left.
class WipeOnExit {
  public:
    explicit WipeOnExit(std::string& text) : text_(text) {}
    ~WipeOnExit() { wipe(text_); }
    WipeOnExit(const WipeOnExit&) = delete;
    WipeOnExit& operator=(const WipeOnExit&) = delete;

  private:
    std::string& text_;
};

} // namespace qh
