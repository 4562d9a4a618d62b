/*
 * Launches a child at construction and stores its events in a relay until `adopt` binds the
 * owner's. Both callbacks and `adopt` take the relay's mutex, so each event is either stored or
 * passed on.
 */
#include "shell/gtk/early_child.hpp"

#include <utility>

#include "shell/gtk/posix_child.hpp"

namespace qh::shell::gtk {

EarlyChild::EarlyChild(const LaunchSpec& spec, std::function<void(std::function<void()>)> toMain)
    : spec_(spec) {
    ChildEvents relayed;
    // The callbacks share ownership of the relay, because they go on working after this object is
    // gone.
    relayed.output = [relay = relay_](std::string chunk) {
        std::lock_guard lock(relay->mu);
        if (relay->bound)
            relay->bound->output(std::move(chunk));
        else
            relay->chunks.push_back(std::move(chunk));
    };
    relayed.ended = [relay = relay_] {
        std::lock_guard lock(relay->mu);
        if (relay->bound)
            relay->bound->ended();
        else
            relay->ended = true;
    };
    child_ = launchChild(spec, std::move(relayed), std::move(toMain));
}

std::shared_ptr<Child> EarlyChild::adopt(const LaunchSpec& spec, ChildEvents& events) {
    if (!child_) return nullptr;
    if (spec.executable != spec_.executable || spec.arguments != spec_.arguments) {
        discard();
        return nullptr;
    }
    {
        std::lock_guard lock(relay_->mu);
        ChildEvents& bound = relay_->bound.emplace(std::move(events));
        // Replayed under the lock, so a new chunk cannot overtake the stored ones, and the end
        // comes last.
        for (std::string& chunk : relay_->chunks)
            bound.output(std::move(chunk));
        relay_->chunks.clear();
        if (relay_->ended) bound.ended();
    }
    return std::exchange(child_, nullptr);
}

void EarlyChild::discard() {
    if (child_) child_->terminate();
    child_.reset();
}

} // namespace qh::shell::gtk
