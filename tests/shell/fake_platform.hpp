/*
 * Stands in for the operating system in shell tests: what the shell asks for lands in public
 * vectors, counters and flags, while other public members choose the answers it gets back.
 * Callbacks go the other way: launch events and panel callbacks are kept, and a test plays the
 * outside world through `output` and `end` or by invoking the stored panel callback. Work from
 * `runOnMain` and `runOn` waits in three deques that `drain` empties on the calling thread. Page
 * deliveries stay Base64 until `takePayloads` or `takeMessages` decodes and clears them. There is
 * no locking, so a single thread has to drive it.
 */
#pragma once
// A platform that records what the shell asks of it. Queued work runs only when
// the test calls `drain`, so tests can look at the state in between.

#include <deque>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/base/encoding.hpp"
#include "shell/platform.hpp"

namespace qh::shell::testing {

class FakeChild final : public Child {
  public:
    bool running() const override { return alive; }
    // Counts the request only. `running` stays true until the test clears `alive`, directly or
    // through `FakePlatform::end`, so the time between the two can be examined.
    void terminate() override { ++terminations; }
    bool write(std::string_view bytes) override {
        if (writeFails) return false;
        written += bytes;
        return true;
    }
    bool alive = true;
    bool writeFails = false;
    int terminations = 0;
    std::string written;
};

// Items by (service, account) with their data and label.
class FakeKeychain final : public Keychain {
  public:
    struct Item {
        std::string data, label;
    };
    // Logged before the lookup, so misses show up in `calls` too. On a miss `data` is left as the
    // caller passed it.
    int copy(const KeychainQuery& q, std::optional<std::string>& data) override {
        calls.push_back("copy " + q.service);
        auto it = items.find({q.service, q.account});
        if (it == items.end()) return kStatusItemNotFound;
        data = it->second.data;
        return kStatusSuccess;
    }
    int add(const KeychainQuery& q, std::string_view data, std::string_view label) override {
        calls.push_back("add " + q.service);
        // A forced status wins over everything else: it is returned before the map is touched,
        // even when the item already exists.
        if (addStatus) return addStatus;
        // `try_emplace` leaves an existing item alone, so a second add for the same pair reports a
        // duplicate and keeps the old data and label.
        auto [it, added] =
            items.try_emplace({q.service, q.account}, Item{std::string(data), std::string(label)});
        return added ? kStatusSuccess : kStatusDuplicateItem;
    }
    int update(const KeychainQuery& q, std::string_view data) override {
        calls.push_back("update " + q.service);
        auto it = items.find({q.service, q.account});
        if (it == items.end()) return kStatusItemNotFound;
        it->second.data = data;
        return kStatusSuccess;
    }
    int remove(const KeychainQuery& q) override {
        calls.push_back("remove " + q.service);
        return items.erase({q.service, q.account}) ? kStatusSuccess : kStatusItemNotFound;
    }
    std::map<std::pair<std::string, std::string>, Item> items;
    std::vector<std::string> calls;
    int addStatus = 0;
};

class FakePlatform final : public Platform {
  public:
    PlatformFacts facts() const override { return platformFacts; }
    std::string homeFolder() const override { return "/home/u"; }
    void installMenu(const std::vector<Menu>& m) override { menus = m; }
    void setUpWindow(const WindowSpec& spec) override {
        if (windowFails) throw std::runtime_error("");
        window = spec;
    }
    void showWindow() override { ++shown; }
    void loadPage(const std::string& page, const std::string& folder) override {
        loads.push_back(page + " " + folder);
    }
    void deliverToPage(const std::string& base64) override { deliveries.push_back(base64); }
    void removeMessageHandler() override { handlerRemoved = true; }
    void showAlert(const AlertSpec& spec) override { alerts.push_back(spec); }
    void quit() override { ++quits; }

    bool isExecutable(const std::string&) override { return executable; }
    std::shared_ptr<Child> launch(const LaunchSpec& spec, ChildEvents e) override {
        // Recorded before the failure check, so a failed launch counts here but adds nothing to
        // `children` or `events`. Those two grow together and share their indexes.
        launches.push_back(spec);
        if (launchFails) return nullptr;
        children.push_back(std::make_shared<FakeChild>());
        events.push_back(std::move(e));
        return children.back();
    }
    void runOnMain(std::function<void()> work) override { main.push_back(std::move(work)); }
    void runOn(Queue q, std::function<void()> work) override {
        (q == Queue::writes ? writes : keychainQueue).push_back(std::move(work));
    }
    bool forbidKeychainInteraction() override { return keychainUsable; }
    Keychain& keychain() override { return store; }
    void showOpenPanel(const OpenPanelSpec& spec, OpenPanelDone done) override {
        panels.push_back(spec);
        // Holds just the latest callback; a second panel replaces the first one's.
        panelDone = std::move(done);
    }
    void showSavePanel(const SavePanelSpec& spec, SavePanelDone done) override {
        savePanels.push_back(spec);
        saveDone = std::move(done);
    }
    void showNotification(const NotificationSpec& spec) override { notifications.push_back(spec); }
    bool openInMail(const std::string& url) override {
        mailOpened.push_back(url);
        return hasMail;
    }
    bool openURL(const std::string& url) override {
        opened.push_back(url);
        return true;
    }
    bool openApplication(const std::string& id) override {
        opened.push_back(id);
        return hasApplications;
    }

    // Runs queued work until nothing is left.
    void drain() {
        // Work may queue more work on a deque this round has already emptied. If a task on `main`
        // queues a write, `writes` was passed earlier in the round, so only another round picks it
        // up.
        while (!main.empty() || !writes.empty() || !keychainQueue.empty()) {
            for (auto* q : {&writes, &keychainQueue, &main}) {
                while (!q->empty()) {
                    // Taken out and popped before it runs, because the work may push to the same
                    // deque or call `drain` again and must not be run twice.
                    auto work = std::move(q->front());
                    q->pop_front();
                    work();
                }
            }
        }
    }

    // The current child's output callback, as the pipe reader would call it.
    void output(const std::string& chunk) {
        // Goes to the newest launch, so at least one launch must have succeeded before.
        events.back().output(chunk);
        drain();
    }
    void end(std::size_t child) {
        // Cleared before the callback, so code that asks `running` while handling the end gets
        // false. An index without a child throws.
        children.at(child)->alive = false;
        events.at(child).ended();
        drain();
    }

    // What the page received, decoded, and forgotten.
    std::vector<std::string> takePayloads() {
        std::vector<std::string> out;
        for (const auto& d : deliveries) {
            std::string bytes;
            // A delivery that does not decode is kept as readable text, so it shows in a failed
            // comparison instead of vanishing.
            if (!base64Decode(d, bytes)) bytes = "not Base64: " + d;
            out.push_back(bytes);
        }
        deliveries.clear();
        return out;
    }
    std::vector<nlohmann::json> takeMessages() {
        std::vector<nlohmann::json> out;
        // Empties `deliveries` as well, so a payload is returned by one of the two methods, not
        // both. Text that is not JSON throws here.
        for (const auto& p : takePayloads())
            out.push_back(nlohmann::json::parse(p));
        return out;
    }

    PlatformFacts platformFacts{"linux", "auf diesem Computer", "Das System"};
    std::vector<Menu> menus;
    WindowSpec window;
    int shown = 0, quits = 0;
    std::vector<std::string> loads, deliveries, opened;
    std::vector<AlertSpec> alerts;
    bool handlerRemoved = false;
    bool windowFails = false;
    bool executable = true, launchFails = false, keychainUsable = true, hasApplications = true;
    std::vector<LaunchSpec> launches;
    std::vector<std::shared_ptr<FakeChild>> children;
    std::vector<ChildEvents> events;
    std::deque<std::function<void()>> main, writes, keychainQueue;
    FakeKeychain store;
    std::vector<OpenPanelSpec> panels;
    OpenPanelDone panelDone;
    std::vector<SavePanelSpec> savePanels;
    SavePanelDone saveDone;
    std::vector<NotificationSpec> notifications;
    std::vector<std::string> mailOpened;
    bool hasMail = true;
};

} // namespace qh::shell::testing
