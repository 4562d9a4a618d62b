#pragma once
// The core as a child process with pipes (posix_spawn). A reader thread hands
// each chunk of standard output on and waits until the main thread has taken
// it before reading more, so a flooding child is slowed down by its own full
// pipe instead of filling the shell's memory. After the end of output the
// thread reaps the child and reports its end.

#include <functional>
#include <memory>

#include "shell/platform.hpp"

namespace qh::shell::gtk {

// `toMain` runs work later on the main thread, in order. Null when the launch fails.
std::shared_ptr<Child> launchChild(const LaunchSpec& spec, ChildEvents events,
                                   std::function<void(std::function<void()>)> toMain);

} // namespace qh::shell::gtk
