#pragma once
// The core started ahead of the shell's own launch call, so that it starts
// while GTK, the window and the web view are set up. Its output and its end
// wait (the pipe slows the child down meanwhile) until `adopt` hands the
// child to its owner with the owner's events; a child nobody adopts is
// terminated by `discard`.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shell/platform.hpp"

namespace qh::shell::gtk {

class EarlyChild {
  public:
    // `toMain` as for launchChild. A failed launch leaves nothing to adopt.
    EarlyChild(const LaunchSpec& spec, std::function<void(std::function<void()>)> toMain);

    // The started child when `spec` is the one it was started with, now
    // reporting to `events`, which it takes (output and an end that came
    // meanwhile first, in order); else null, `events` stay the caller's, and
    // a child started with another spec is terminated. Once only.
    std::shared_ptr<Child> adopt(const LaunchSpec& spec, ChildEvents& events);
    // Terminates the child unless it was adopted.
    void discard();

  private:
    // Holds the child's events until the owner's are bound.
    struct Relay {
        std::mutex mu;
        std::optional<ChildEvents> bound;
        std::vector<std::string> chunks;
        bool ended = false;
    };

    LaunchSpec spec_;
    std::shared_ptr<Relay> relay_ = std::make_shared<Relay>();
    std::shared_ptr<Child> child_;
};

} // namespace qh::shell::gtk
