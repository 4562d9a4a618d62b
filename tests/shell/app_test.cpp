// The shell logic against a fake platform: core supervision and line routing,
// the page bridge, vault requests, the import panel, navigation and the menu,
// calendar saves, the Mail app and notifications.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

#include "shell/app.hpp"
#include "shell/settings.hpp"
#include "tests/shell/fake_platform.hpp"

namespace qh::shell {
namespace {

using nlohmann::json;
using testing::FakePlatform;

// Runs the shell's app object against a fake platform and checks the traces it leaves there: text
// written to the core's child, payloads sent to the page, panels, alerts, notifications and page
// loads. Page requests go in through post and core output through platform.output; the app puts
// work on the platform's queues, so expectations come after a drain. Taking payloads or messages
// empties their record, while the child's written text keeps growing until a test clears it. Most
// tests share a fixture with an already started app; those that need other settings before the
// start build their own platform.
const char* kPage = "file:///opt/Quellhafen/Dashboard/index.html";
// A vault account the shell accepts: the prefix imap: and 32 hexadecimal digits. A vault line
// naming it gets as far as the keychain, whereas the account "nobody" in a later test is refused.
const char* kImapKey = "imap:0123456789abcdef0123456789abcdef";

// GoogleTest builds a new fixture for each test, so launches, loads and queues never carry over
// from one test to another.
class AppTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The paths are, in order, the core's executable, the script passed to it as --apple, the
        // state file and the folder holding index.html. In the last pair, the first text can
        // replace the window title, as "Mein Hafen" does further down, and the second is the
        // version shown in the about alert.
        app =
            QuellhafenApp::create(platform,
                                  {"/opt/Quellhafen/QuellhafenCore", "/opt/Quellhafen/apple-mail.js",
                                   "/home/u/.local/share/Quellhafen/state.json", "/opt/Quellhafen/Dashboard"},
                                  {"", "1.0"});
        app->didFinishLaunching();
        // Leaves a test with one launch, one page load and one showing of the window. Later
        // expectations such as loads.size() == 2 or shown == 1 count from there.
        platform.drain();
    }

    // The defaults are the frame and address the app accepts, so a test overrides them just to see
    // a message ignored. The platform is drained before returning, so the effects can be checked
    // right after the call. A test that must look at a half-finished state works on the platform's
    // queues and callbacks itself.
    void post(const std::string& body, bool mainFrame = true, const std::string& url = kPage) {
        PageMessage m;
        m.mainFrame = mainFrame;
        m.frameURL = url;
        m.body = qh::json::Value::parse(body);
        app->didReceiveScriptMessage(m);
        platform.drain();
    }
    // Means the newest core: after a restart it refers to the new child, and the earlier ones are
    // reached by index in platform.children. It needs at least one launch to have happened, since
    // back() on an empty list is undefined.
    testing::FakeChild& child() { return *platform.children.back(); }

    // Declared before app so that it is destroyed after it. The app works on this very object, so
    // a flag changed in the middle of a test takes effect at once.
    FakePlatform platform;
    std::shared_ptr<QuellhafenApp> app;
};

// Covers the whole start: the core's command line, the page with its folder, the window's settings
// and the single showing.
TEST_F(AppTest, StartsTheCoreWithItsPathsAndLoadsThePage) {
    ASSERT_EQ(platform.launches.size(), 1u);
    EXPECT_EQ(platform.launches[0].executable, "/opt/Quellhafen/QuellhafenCore");
    EXPECT_EQ(platform.launches[0].arguments,
              (std::vector<std::string>{"--state", "/home/u/.local/share/Quellhafen/state.json", "--apple",
                                        "/opt/Quellhafen/apple-mail.js"}));
    // An adapter that starts the core ahead of the start sequence starts this same launch.
    EXPECT_EQ(app->coreLaunchSpec().executable, platform.launches[0].executable);
    EXPECT_EQ(app->coreLaunchSpec().arguments, platform.launches[0].arguments);
    // A load is recorded as the page's address, a space and the address of its folder with a
    // closing slash.
    EXPECT_EQ(platform.loads,
              (std::vector<std::string>{std::string(kPage) + " file:///opt/Quellhafen/Dashboard/"}));
    EXPECT_EQ(platform.window.title, "Quellhafen");
    EXPECT_EQ(platform.window.minWidth, 680);
    EXPECT_EQ(platform.window.minHeight, 500);
    // Both globals stand in one script, and the platform word comes from the platform's facts;
    // another test expects "macos" in the same place.
    EXPECT_EQ(platform.window.startScript,
              R"(window.QUELLHAFEN_APP = true;window.QuellhafenPlatform = "linux";)");
    EXPECT_EQ(platform.shown, 1);
}

// Output arrives in chunks that need not end at a line break. The first chunk holds two whole
// lines and the start {"id":2, which must wait in the buffer until the second chunk completes it.
TEST_F(AppTest, CutsLinesAcrossChunks) {
    platform.output(
        "{\"event\":\"ready\",\"data\":null}\n{\"id\":1,\"ok\":true,\"data\":\"ä<\"}\n{\"id\":2,");
    // The ä and the < come through unchanged, so the page gets the core's own text rather than a
    // newly escaped version.
    EXPECT_EQ(platform.takePayloads(), (std::vector<std::string>{R"({"event":"ready","data":null})",
                                                                 R"({"id":1,"ok":true,"data":"ä<"})"}));
    platform.output("\"ok\":true,\"data\":null}\n");
    EXPECT_EQ(platform.takePayloads(), (std::vector<std::string>{R"({"id":2,"ok":true,"data":null})"}));
}

// A line that is a JSON object goes to the page, one with a vaultId is handled by the shell, and
// the rest vanishes without ending the core.
TEST_F(AppTest, RoutesLinesByKind) {
    // Arrays, text and broken JSON are dropped.
    platform.output("{\"event\":\"changed\",\"data\":null}\n[1,2]\nhello\n{\"id\":\n\"text\"\n");
    EXPECT_EQ(platform.takePayloads(), (std::vector<std::string>{R"({"event":"changed","data":null})"}));
    // The account is not a usable key, so the core gets a plain refusal. It carries no timedOut,
    // which other tests see when the keychain is occupied or unusable, so the core can tell the
    // two apart.
    platform.output("{\"vaultId\":3,\"operation\":\"read\",\"account\":\"nobody\"}\n");
    EXPECT_TRUE(platform.takePayloads().empty());
    EXPECT_EQ(child().written, "{\"vaultId\":3,\"vaultResult\":{\"ok\":false}}\n");
}

// The values cover zero, a negative number, a fraction and the other JSON types. None is a
// positive whole number, so none gets an answer either.
TEST_F(AppTest, LinesWithAnyVaultIdNeverReachThePage) {
    // Whatever its type or value, a vaultId keeps the line (and the secret
    // it may carry) away from the page; only a usable one is answered.
    const char* vaultIds[] = {"0", "-1", "1.5", "\"7\"", "null", "true", "[1]", "{\"n\":1}"};
    for (const char* vaultId : vaultIds) {
        SCOPED_TRACE(vaultId);
        // The line also looks like a complete fatal event. If the shell checked the event before
        // the vaultId, "geheim" would show up as a payload here or as the failure code at the end
        // of the test.
        platform.output(
            std::string("{\"event\":\"fatal\",\"data\":\"geheim\",\"secret\":\"geheim\",\"vaultId\":") +
            vaultId + "}\n");
        EXPECT_TRUE(platform.takePayloads().empty());
    }
    // A repeated vaultId member is no way around it.
    platform.output(R"({"vaultId":"x","event":"changed","vaultId":0})"
                    "\n");
    // The first vaultId is text and the second is zero, so the line is unusable whichever of the
    // two a parser keeps, and the event between them must still not get through.
    EXPECT_TRUE(platform.takePayloads().empty());
    EXPECT_EQ(child().written, "");
    // None of them was taken as the core's failure code.
    platform.end(0);
    EXPECT_EQ(platform.takeMessages(), (std::vector<json>{{{"event", "fatal"}, {"data", "worker"}}}));
}

// Checks both sides of the limit: a buffer that reaches it is still processed, and one byte more
// makes the shell end the core.
TEST_F(AppTest, BufferLimitIsTheLargestCoreLine) {
    // A buffer of exactly the limit is still cut into lines.
    platform.output(std::string(kMaxCoreBuffer / 2, 'x'));
    // The two halves and the line break together make exactly kMaxCoreBuffer bytes, so the break
    // counts towards the limit.
    platform.output(std::string(kMaxCoreBuffer / 2 - 1, 'y') + "\n");
    EXPECT_EQ(child().terminations, 0);
    platform.output("{\"event\":\"ready\",\"data\":null}\n");
    EXPECT_EQ(platform.takePayloads().size(), 1u) << "the long line is dropped, the next one routed";

    // The same size without a line break is tolerated as well, because the break could still come.
    // The single "z" that follows goes over the limit.
    platform.output(std::string(kMaxCoreBuffer, 'x'));
    EXPECT_EQ(child().terminations, 0);
    platform.output("z");
    EXPECT_EQ(child().terminations, 1);
    // The line break would complete the long line and a valid event follows, yet nothing is routed
    // any more: once the limit is passed, the rest of this core's output is discarded.
    platform.output("\n{\"event\":\"ready\",\"data\":null}\n");
    EXPECT_TRUE(platform.takePayloads().empty());
    platform.end(0);
    // Being ended for too long a line has no code of its own. The page hears the same "worker" as
    // for a core that stopped without a reason.
    EXPECT_EQ(platform.takeMessages(), (std::vector<json>{{{"event", "fatal"}, {"data", "worker"}}}));
}

// The code arrives once as an event when the core ends and again as the refusal of the next
// request, so a page that missed the event still learns the reason. All cases run on one app, each
// ending the core that the case before it restarted.
TEST_F(AppTest, FatalCodesReachThePageTwice) {
    // A fatal line with a text code sets that code. With the number 42 as data the failure does
    // not turn into "worker", which is what a core gets that ends without any fatal line.
    struct Case {
        const char* line;
        const char* code;
    } cases[] = {
        {R"({"event":"fatal","data":"storage"})", "storage"},
        {R"({"event":"fatal","data":42})", ""},
        {R"({"event":"ready","data":null})", "worker"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        platform.output(std::string(c.line) + "\n");
        platform.end(platform.children.size() - 1);
        // Just the last payload is compared, because in the third case the ready line has already
        // reached the page before the core ends.
        auto messages = platform.takePayloads();
        ASSERT_FALSE(messages.empty());
        EXPECT_EQ(json::parse(messages.back()), (json{{"event", "fatal"}, {"data", c.code}}));
        post(R"({"id":9,"action":"state"})");
        EXPECT_EQ(platform.takeMessages(), (std::vector<json>{{{"id", 9}, {"ok", false}, {"code", c.code}}}));
        // Clears the failure and starts a new core, which is the one the next case writes to and
        // ends.
        post(R"({"id":10,"action":"restart"})");
        EXPECT_EQ(app->failure(), std::nullopt);
    }
}

// Restart depends on the core's state. With a running core the page is loaded a second time and
// the launch count stays at one.
TEST_F(AppTest, RestartWhileRunningOnlyReloads) {
    post(R"({"id":5,"action":"restart"})");
    EXPECT_EQ(platform.launches.size(), 1u);
    EXPECT_EQ(platform.loads.size(), 2u);
}

// A new core must start clean: no leftover text, no old failure and no influence from the
// callbacks of the core before it.
TEST_F(AppTest, RestartAfterEndStartsAFreshCore) {
    // Leaves half a line in the buffer. If the restart kept it, the new core's first line would
    // become {"id":1,{"event":... and be dropped as broken JSON.
    platform.output("{\"id\":1,");
    platform.end(0);
    platform.takePayloads();
    post(R"({"id":5,"action":"restart"})");
    ASSERT_EQ(platform.launches.size(), 2u);
    EXPECT_EQ(app->failure(), std::nullopt);
    platform.output("{\"event\":\"ready\",\"data\":null}\n");
    EXPECT_EQ(platform.takePayloads(), (std::vector<std::string>{R"({"event":"ready","data":null})"}));
    // The first core's late output and end change nothing.
    platform.events[0].output("{\"event\":\"changed\",\"data\":null}\n");
    // platform.events keeps the callbacks of each launch, so index 0 still speaks for the first
    // core. Taking this late end for the new core's would report a failure while that core is
    // running.
    platform.events[0].ended();
    platform.drain();
    EXPECT_TRUE(platform.takePayloads().empty());
    EXPECT_TRUE(app->coreRunning());
}

// The first turn has no executable file; in the second the file is there but launching it fails.
// Both must end in the same failure code.
TEST_F(AppTest, MissingOrFailingCoreIsWorkerWithoutEvent) {
    for (bool executable : {false, true}) {
        platform.end(platform.children.size() - 1);
        platform.takePayloads();
        platform.executable = executable;
        platform.launchFails = true;
        post(R"({"id":5,"action":"restart"})");
        EXPECT_EQ(app->failure(), "worker");
        // No fatal event is sent for a core that never started. The failure is kept instead, and
        // the page gets it in the reply to its next request.
        EXPECT_TRUE(platform.takePayloads().empty());
        post(R"({"id":6,"action":"state"})");
        EXPECT_EQ(platform.takeMessages(),
                  (std::vector<json>{{{"id", 6}, {"ok", false}, {"code", "worker"}}}));
        platform.executable = true;
        platform.launchFails = false;
        // Brings back a working core, so the next turn has one to end.
        post(R"({"id":7,"action":"restart"})");
    }
}

// After willTerminate the core's end is expected, so it must not be reported as a failure. The
// output, the end and the page message that follow all have to stay without effect.
TEST_F(AppTest, QuitSendsNoFatalAndIgnoresThePage) {
    app->willTerminate();
    EXPECT_TRUE(platform.handlerRemoved);
    EXPECT_EQ(child().terminations, 1);
    platform.output("{\"event\":\"ready\",\"data\":null}\n");
    platform.end(0);
    post(R"({"id":1,"action":"state"})");
    EXPECT_TRUE(platform.takePayloads().empty());
    EXPECT_TRUE(child().written.empty());
}

// A message that fails these checks gets no reply at all. That differs from a bad action with a
// valid id, which is answered with bad_request.
TEST_F(AppTest, IgnoresMessagesThatFailTheChecks) {
    for (const char* body :
         {R"({"id":0,"action":"state"})", R"({"action":"state"})", R"({"id":"1","action":"state"})",
          R"({"id":-1,"action":"state"})", R"({"id":1.5,"action":"state"})", R"([1])"})
        post(body);
    // From here the request itself is valid and just its origin is wrong: a frame that is not the
    // main one, another file in the same folder, and the right path under another scheme.
    post(R"({"id":1,"action":"state"})", false);
    post(R"({"id":1,"action":"state"})", true, "file:///opt/Quellhafen/Dashboard/other.html");
    post(R"({"id":1,"action":"state"})", true, "https://example.org/opt/Quellhafen/Dashboard/index.html");
    EXPECT_TRUE(platform.takePayloads().empty());
    EXPECT_TRUE(child().written.empty());
    // The address is normalised before it is compared: "./" is dropped, "x/.." cancels out, and
    // query and fragment are cut, which leaves index.html. The missing args are sent to the core
    // as an empty object.
    post(R"({"id":1,"action":"state"})", true, "file:///opt/Quellhafen/Dashboard/./x/../index.html?a#b");
    EXPECT_EQ(child().written, "{\"id\":1,\"action\":\"state\",\"args\":{}}\n");
}

// The expected text fixes the exact bytes for the core: id, action and args in this order, without
// spaces, one request per line.
TEST_F(AppTest, ForwardsAllowedActionsAndRefusesTheRest) {
    // The args are an array, not an object, so the core receives {} instead of ["x"].
    post(R"({"id":1,"action":"mark","args":["x"]})");
    // In the written line the quote has to be escaped again, while the < stays as it is.
    post(R"({"id":2,"action":"area","args":{"id":"r","area":"a\"<"}})");
    post(R"({"id":3,"action":"sync"})");
    post(R"({"id":6,"action":"import_remove"})");
    post(R"({"id":7,"action":"message_original","args":{"id":"r"}})");
    post(R"({"id":8,"action":"calendar_export","args":{"ids":["r"]}})");
    post(R"({"id":9,"action":"sender_area_set","args":{"sender":"a@b.example","area":"beruf"}})");
    post(R"({"id":10,"action":"sender_area_remove","args":{"sender":"a@b.example"}})");
    EXPECT_EQ(
        child().written,
        "{\"id\":1,\"action\":\"mark\",\"args\":{}}\n"
        "{\"id\":2,\"action\":\"area\",\"args\":{\"id\":\"r\",\"area\":\"a\\\"<\"}}\n"
        "{\"id\":3,\"action\":\"sync\",\"args\":{}}\n"
        "{\"id\":6,\"action\":\"import_remove\",\"args\":{}}\n"
        "{\"id\":7,\"action\":\"message_original\",\"args\":{\"id\":\"r\"}}\n"
        "{\"id\":8,\"action\":\"calendar_export\",\"args\":{\"ids\":[\"r\"]}}\n"
        "{\"id\":9,\"action\":\"sender_area_set\",\"args\":{\"sender\":\"a@b.example\",\"area\":\"beruf\"}}\n"
        "{\"id\":10,\"action\":\"sender_area_remove\",\"args\":{\"sender\":\"a@b.example\"}}\n");
    // The id is valid in both requests, so the page can be told: an unknown action and an action
    // that is not text both give bad_request.
    post(R"({"id":4,"action":"delete_everything"})");
    post(R"({"id":5,"action":42})");
    EXPECT_EQ(platform.takeMessages(),
              (std::vector<json>{{{"id", 4}, {"ok", false}, {"code", "bad_request"}},
                                 {{"id", 5}, {"ok", false}, {"code", "bad_request"}}}));
}

// The limit applies to the request as written to the core, not counting the line break.
TEST_F(AppTest, RequestSizeLimit) {
    const std::string prefix = R"({"id":1,"action":"state","args":{"p":")";
    const std::string suffix = R"("}})";
    // Prefix and suffix have the same key order and spacing as the written request, so its length
    // can be worked out in advance. The filler brings it to exactly kMaxRequestBytes.
    std::string filler(kMaxRequestBytes - prefix.size() - suffix.size(), 'a');
    post(prefix + filler + suffix);
    // The extra byte is the line break that ends the request.
    EXPECT_EQ(child().written.size(), kMaxRequestBytes + 1);
    post(prefix + filler + "a" + suffix);
    // One more "a" goes over the limit. The size is unchanged because the request is refused whole
    // and no part of it is written.
    EXPECT_EQ(child().written.size(), kMaxRequestBytes + 1);
    EXPECT_EQ(platform.takeMessages(),
              (std::vector<json>{{{"id", 1}, {"ok", false}, {"code", "bad_request"}}}));
}

// A core that runs but cannot be written to must not leave the page waiting, so the request is
// answered at once with the code used for a stopped core.
TEST_F(AppTest, FailedWriteIsWorker) {
    child().writeFails = true;
    post(R"({"id":8,"action":"state"})");
    EXPECT_EQ(platform.takeMessages(), (std::vector<json>{{{"id", 8}, {"ok", false}, {"code", "worker"}}}));
}

// The page sends a name and the shell holds the target that belongs to it. An unknown name, or
// args that are plain text, are refused without opening anything.
TEST_F(AppTest, HelpTargets) {
    post(R"({"id":1,"action":"open_help","args":{"name":"gmx"}})");
    post(R"({"id":2,"action":"open_help","args":{"name":"nope"}})");
    post(R"({"id":3,"action":"open_help","args":"gmx"})");
    // With no application to open, the attempt for com.apple.mail is still recorded below, but the
    // page is told bad_request.
    platform.hasApplications = false;
    post(R"({"id":4,"action":"open_help","args":{"name":"apple_app"}})");
    EXPECT_EQ(platform.opened, (std::vector<std::string>{"https://www.gmx.net/", "com.apple.mail"}));
    EXPECT_EQ(platform.takeMessages(),
              (std::vector<json>{{{"id", 1}, {"ok", true}},
                                 {{"id", 2}, {"ok", false}, {"code", "bad_request"}},
                                 {{"id", 3}, {"ok", false}, {"code", "bad_request"}},
                                 {{"id", 4}, {"ok", false}, {"code", "bad_request"}}}));
    EXPECT_TRUE(child().written.empty());
}

TEST_F(AppTest, VaultRequestsOneAtATime) {
    // Items are stored under a pair of service and account. The vault lines carry just the
    // account, so the service part comes from the shell.
    platform.store.items[{"de.quellhafen.app.imap", kImapKey}] = {"geheim", "old"};
    // Both requests arrive in one chunk, so the second is read before the first one's keychain
    // work has run.
    platform.events.back().output(std::string("{\"vaultId\":1,\"operation\":\"read\",\"account\":\"") +
                                  kImapKey + "\"}\n{\"vaultId\":2,\"operation\":\"read\",\"account\":\"" +
                                  kImapKey + "\"}\n");
    platform.drain();
    // The answers come in reverse order. Request 2 finds the keychain occupied and is refused at
    // once with timedOut, while request 1 is answered when its queued work is done.
    EXPECT_EQ(child().written, "{\"vaultId\":2,\"vaultResult\":{\"ok\":false,\"timedOut\":true}}\n"
                               "{\"vaultId\":1,\"vaultResult\":{\"ok\":true,\"secret\":\"geheim\"}}\n");
    EXPECT_TRUE(platform.takePayloads().empty());
}

// Keychain work can outlast the core that asked for it. Its result then has to be thrown away, and
// the keychain must still become free for the next core.
TEST_F(AppTest, VaultAnswerForAReplacedCoreIsDropped) {
    platform.events.back().output(std::string("{\"vaultId\":1,\"operation\":\"delete\",\"account\":\"") +
                                  kImapKey + "\"}\n");
    // Deliver the line to the main thread, but not yet the keychain work.
    while (!platform.main.empty()) {
        // The loop looks at the queue anew on each turn, so main-thread work queued by other work
        // is run too. The keychain queue is left alone.
        auto work = std::move(platform.main.front());
        platform.main.pop_front();
        work();
    }
    ASSERT_EQ(platform.keychainQueue.size(), 1u);
    // The first core is ended by hand, without a drain, so the delete is still waiting when the
    // restart is handled.
    platform.children[0]->alive = false;
    platform.events[0].ended();
    post(R"({"id":1,"action":"restart"})");
    platform.drain();
    ASSERT_EQ(platform.children.size(), 2u);
    // Both cores use vaultId 1 here, so an answer written to the second core would pass for the
    // reply to its own request.
    EXPECT_TRUE(platform.children[0]->written.empty());
    EXPECT_TRUE(platform.children[1]->written.empty());
    // The keychain is free again for the new core.
    platform.output(std::string("{\"vaultId\":1,\"operation\":\"read\",\"account\":\"") + kImapKey + "\"}\n");
    // An answer without timedOut shows that the dropped job released the keychain.
    EXPECT_EQ(platform.children[1]->written,
              "{\"vaultId\":1,\"vaultResult\":{\"ok\":true,\"secret\":\"\"}}\n");
}

// The keychain has to be marked unusable before the app starts, which the fixture would do too
// early, so the test builds its own platform. The account is a valid key, so the refusal comes
// from the switch alone, and the store is not asked once.
TEST(AppStartTest, RefusedKeychainSwitchMakesEveryVaultRequestBusy) {
    FakePlatform platform;
    platform.keychainUsable = false;
    auto app = QuellhafenApp::create(
        platform, {"/a/QuellhafenCore", "/a/apple-mail.js", "/s.json", "/a/Dashboard"}, {"Mein Hafen", ""});
    app->didFinishLaunching();
    platform.drain();
    EXPECT_EQ(platform.window.title, "Mein Hafen");
    platform.output(std::string("{\"vaultId\":4,\"operation\":\"read\",\"account\":\"") + kImapKey + "\"}\n");
    EXPECT_EQ(platform.children[0]->written,
              "{\"vaultId\":4,\"vaultResult\":{\"ok\":false,\"timedOut\":true}}\n");
    EXPECT_TRUE(platform.store.calls.empty());
}

// Follows the panel through busy, cancel and choice, and checks which folder the next panel opens
// in.
TEST_F(AppTest, ImportPanel) {
    // The paths sent by the page are ignored. What is imported comes from the panel, so the page
    // cannot name a file itself.
    post(R"({"id":1,"action":"file_import","args":{"paths":["/etc/passwd"]}})");
    ASSERT_EQ(platform.panels.size(), 1u);
    EXPECT_EQ(platform.panels[0].extensions, (std::vector<std::string>{"eml", "emlx", "mbox"}));
    EXPECT_FALSE(platform.panels[0].folders);
    EXPECT_EQ(platform.panels[0].title, "E-Mails importieren");
    EXPECT_EQ(platform.panels[0].message, "Wähle E-Mail-Dateien für die lokale Auswertung.");
    EXPECT_EQ(platform.panels[0].prompt, "Importieren");
    EXPECT_EQ(platform.panels[0].folder, "/home/u");
    EXPECT_TRUE(platform.panels[0].multiple);
    // The open panel belongs to request 1. The second request is refused and neither opens another
    // panel nor takes over the first.
    post(R"({"id":2,"action":"file_import"})");
    EXPECT_EQ(platform.takeMessages(), (std::vector<json>{{{"id", 2}, {"ok", false}, {"code", "busy"}}}));
    EXPECT_EQ(platform.panels.size(), 1u);

    platform.panelDone(false, {});
    platform.drain();
    // Cancelling counts as success with cancelled set, so the page can tell it from an error. The
    // core does not hear of the request.
    EXPECT_EQ(platform.takeMessages(),
              (std::vector<json>{{{"id", 1}, {"ok", true}, {"data", {{"cancelled", true}}}}}));
    EXPECT_TRUE(child().written.empty());

    post(R"({"id":3,"action":"file_import"})");
    ASSERT_EQ(platform.panels.size(), 2u);
    // The empty path is left out and the others keep the order in which they were chosen. The
    // request goes to the core under the page's own id 3.
    platform.panelDone(true, {"/m/b.mbox", "/m/a.eml", "", "/m/c.emlx"});
    platform.drain();
    EXPECT_EQ(child().written, "{\"id\":3,\"action\":\"file_import\",\"args\":{\"paths\":[\"/m/b.mbox\",\"/m/"
                               "a.eml\",\"/m/c.emlx\"]}}\n");

    // The next panel opens where the last choice was made; a cancelled one changes nothing.
    post(R"({"id":4,"action":"file_import"})");
    EXPECT_EQ(platform.panels.back().folder, "/m");
    platform.panelDone(false, {});
    post(R"({"id":5,"action":"file_import"})");
    EXPECT_EQ(platform.panels.back().folder, "/m");
    // The folder is taken from the first usable path: the empty one is skipped, /m/Archiv/x.eml
    // gives /m/Archiv, and /n/y.eml has no influence.
    platform.panelDone(true, {"", "/m/Archiv/x.eml", "/n/y.eml"});
    platform.drain();
    post(R"({"id":6,"action":"file_import"})");
    EXPECT_EQ(platform.panels.back().folder, "/m/Archiv");
}

// A drop does not import anything by itself. The shell keeps the paths and tells the page just
// their number; the page's next file_import then uses them instead of a panel.
TEST_F(AppTest, DroppedFilesAreTheNextImport) {
    app->filesDropped({"", ""});
    EXPECT_TRUE(platform.takePayloads().empty()) << "nothing usable was dropped";

    app->filesDropped({"/d/alt.eml"});
    // Replaces the drop before it rather than adding to it. The empty path is not counted, so the
    // event says 2.
    app->filesDropped({"/d/a.eml", "", "/d/Box.mbox"});
    EXPECT_EQ(platform.takeMessages(),
              (std::vector<json>{{{"event", "import_dropped"}, {"data", {{"count", 1}}}},
                                 {{"event", "import_dropped"}, {"data", {{"count", 2}}}}}));
    // The page answers with its usual request: the later drop is imported, no panel shows.
    post(R"({"id":1,"action":"file_import"})");
    EXPECT_TRUE(platform.panels.empty());
    EXPECT_EQ(child().written,
              "{\"id\":1,\"action\":\"file_import\",\"args\":{\"paths\":[\"/d/a.eml\",\"/d/Box.mbox\"]}}\n");
    // Used once: the next request shows the panel.
    post(R"({"id":2,"action":"file_import"})");
    EXPECT_EQ(platform.panels.size(), 1u);

    // A drop while the panel shows is imported at once; the panel keeps its request.
    app->filesDropped({"/d/b.eml"});
    post(R"({"id":3,"action":"file_import"})");
    EXPECT_EQ(platform.panels.size(), 1u);
    // Only the end is compared, because the written text still begins with the import of request
    // 1.
    EXPECT_TRUE(child().written.ends_with(
        "{\"id\":3,\"action\":\"file_import\",\"args\":{\"paths\":[\"/d/b.eml\"]}}\n"));
    // Closes the panel of request 2, which stayed open while request 3 used the dropped file. Its
    // reply is taken away so that it does not show up in later expectations.
    platform.panelDone(false, {});
    platform.drain();
    platform.takeMessages();

    // A drop announced to a page that is reloaded is forgotten.
    app->filesDropped({"/d/c.eml"});
    post(R"({"id":4,"action":"restart"})");
    post(R"({"id":5,"action":"file_import"})");
    // A second panel proves the drop was discarded on the reload; otherwise /d/c.eml would have
    // been imported without one.
    EXPECT_EQ(platform.panels.size(), 2u);

    // The core not running: refused like any import.
    platform.panelDone(false, {});
    platform.end(0);
    platform.takeMessages();
    // The drop is still announced while the core is stopped. The refusal comes with the import
    // request, as "worker".
    app->filesDropped({"/d/d.eml"});
    post(R"({"id":6,"action":"file_import"})");
    EXPECT_EQ(platform.takeMessages(),
              (std::vector<json>{{{"event", "import_dropped"}, {"data", {{"count", 1}}}},
                                 {{"id", 6}, {"ok", false}, {"code", "worker"}}}));

    app->willTerminate();
    app->filesDropped({"/d/e.eml"});
    EXPECT_TRUE(platform.takePayloads().empty());
}

TEST(AppPlatformTest, PlatformWordsComeFromTheAdapter) {
    struct Case {
        PlatformFacts facts;
        const char* script;
        const char* about;
    } cases[] = {
        {{"linux", "auf diesem Computer", "Das System"},
         R"(window.QUELLHAFEN_APP = true;window.QuellhafenPlatform = "linux";)",
         "Postfächer, Aufgaben und Fristen. Quellhafen erstellt die Auswertungen lokal auf diesem Computer."},
        {{"macos", "auf diesem Mac", "macOS"},
         R"(window.QUELLHAFEN_APP = true;window.QuellhafenPlatform = "macos";)",
         "Postfächer, Aufgaben und Fristen. Quellhafen erstellt die Auswertungen lokal auf diesem Mac."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.facts.id);
        // The facts are set before the app is created, so each case needs its own platform.
        FakePlatform platform;
        platform.platformFacts = c.facts;
        auto app = QuellhafenApp::create(
            platform, {"/a/QuellhafenCore", "/a/apple-mail.js", "/s.json", "/a/Dashboard"}, {"", "2.1"});
        app->didFinishLaunching();
        platform.drain();
        EXPECT_EQ(platform.window.startScript, c.script);
        app->perform(MenuAction::about);
        ASSERT_EQ(platform.alerts.size(), 1u);
        EXPECT_EQ(platform.alerts[0].message, "Quellhafen 2.1");
        EXPECT_EQ(platform.alerts[0].informative, c.about);

        // A start that fails without a reason of its own names the platform's system.
        FakePlatform failing;
        failing.platformFacts = c.facts;
        // The window is opened before the core is launched. A failure here therefore ends in one
        // alert and one quit, with no core left running.
        failing.windowFails = true;
        auto broken = QuellhafenApp::create(
            failing, {"/a/QuellhafenCore", "/a/apple-mail.js", "/s.json", "/a/Dashboard"}, {"", ""});
        broken->didFinishLaunching();
        ASSERT_EQ(failing.alerts.size(), 1u);
        EXPECT_EQ(failing.alerts[0].message, "Quellhafen konnte das App-Fenster nicht öffnen");
        EXPECT_EQ(failing.alerts[0].informative, c.facts.system + " hat das Fenster beim Start abgebrochen.");
        EXPECT_EQ(failing.alerts[0].button, "Schließen");
        EXPECT_EQ(failing.quits, 1);
        EXPECT_TRUE(failing.launches.empty());
    }
    // No word of the Mac on Linux.
    FakePlatform onLinux;
    auto app = QuellhafenApp::create(
        onLinux, {"/a/QuellhafenCore", "/a/apple-mail.js", "/s.json", "/a/Dashboard"}, {"", ""});
    // Set after create and still in time, because the window is not opened until
    // didFinishLaunching.
    onLinux.windowFails = true;
    app->didFinishLaunching();
    // Works after the failed start as well, so the loop below checks the texts of both the failure
    // and the about alert.
    app->showAbout();
    for (const AlertSpec& alert : onLinux.alerts)
        for (const std::string& text : {alert.message, alert.informative, alert.button})
            EXPECT_EQ(text.find("Mac"), std::string::npos) << text;
}

TEST_F(AppTest, NavigationStaysOnThePageFile) {
    // Addresses are compared by the file they lead to: the scheme's case, localhost, query and
    // fragment make no difference, %69 is decoded to "i", and "sub/.." cancels out. A closing
    // slash, a foreign host or a zero byte after the name is refused, even though a C string would
    // stop at that byte and look right.
    struct Case {
        const char* url;
        bool allowed;
    } cases[] = {
        {kPage, true},
        {"file:///opt/Quellhafen/Dashboard/index.html#konten", true},
        {"FILE://localhost/opt/Quellhafen/Dashboard/index.html?x=1", true},
        {"file:///opt/Quellhafen/Dashboard/%69ndex.html", true},
        {"file:///opt/Quellhafen/Dashboard/sub/../index.html", true},
        {"file:///opt/Quellhafen/Dashboard/other.html", false},
        {"file:///etc/passwd", false},
        {"file:///opt/Quellhafen/Dashboard/index.html/", false},
        {"https://www.gmx.net/", false},
        {"about:blank", false},
        {"file://evil.example/opt/Quellhafen/Dashboard/index.html", false},
        {"file:///opt/Quellhafen/Dashboard/index.html%00", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(app->decidePolicyForNavigation(c.url), c.allowed) << c.url;
}

TEST_F(AppTest, WebProcessRecoveryAndMenuEvents) {
    // Losing the web process loads the page again, which makes the second entry in loads.
    app->webContentProcessDidTerminate();
    EXPECT_EQ(platform.loads.size(), 2u);
    // These menu items become events for the page and do not write to the core from here.
    app->perform(MenuAction::refresh);
    app->perform(MenuAction::accounts);
    EXPECT_EQ(platform.takeMessages(), (std::vector<json>{{{"event", "manual_sync"}, {"data", true}},
                                                          {{"event", "show_accounts"}, {"data", true}}}));
    app->perform(MenuAction::about);
    ASSERT_EQ(platform.alerts.size(), 1u);
    EXPECT_EQ(platform.alerts[0].message, "Quellhafen 1.0");
    app->willTerminate();
    // During quitting the page is not brought back, so the count stays at two.
    app->webContentProcessDidTerminate();
    EXPECT_EQ(platform.loads.size(), 2u);
}

TEST_F(AppTest, RepliesTravelIntactAsBase64) {
    std::string line = "{\"id\":1,\"ok\":true,\"data\":\"\\\"Grüße\\\\\\n' \\u2028\"}";
    platform.output(line + "\n");
    EXPECT_EQ(platform.takePayloads(), (std::vector<std::string>{line}));
}

// --- notifications -----------------------------------------------------------

struct NoticeCase {
    // The value of the notice event as the core sends it, placed unchanged into the line.
    const char* data;
    const char* tag;
    const char* title;
    const char* body;
    const char* opened; // the page's `notice_opened` data after a click
};

// For urgent mail, a count of 1 has its own title without a number, and the body is the subject.
// For deadlines the body names one subject and counts the others: with 4 deadlines it reads
// "Rechnung und 3 weitere".
TEST_F(AppTest, NoticeShowsOneNotificationAndAClickSelectsItsTarget) {
    const NoticeCase cases[] = {
        {R"({"kind":"urgent","count":1,"id":"r1","subject":"Mahnung"})", "urgent", "Neue dringende E-Mail",
         "Mahnung", R"({"id":"r1"})"},
        {R"({"kind":"urgent","count":3,"id":"imap:7\"x","subject":"Kündigung"})", "urgent",
         "3 neue dringende E-Mails", "Kündigung", R"({"id":"imap:7\"x"})"},
        {R"({"kind":"urgent","count":2,"id":"r2","subject":""})", "urgent", "2 neue dringende E-Mails",
         "(ohne Betreff)", R"({"id":"r2"})"},
        {R"({"kind":"deadlines","count":1,"subject":"Rechnung","day":"2026-12-19"})", "deadlines",
         "Morgen fällig: 1 Frist", "Rechnung", R"({"view":"fristen"})"},
        {R"({"kind":"deadlines","count":4,"subject":"Rechnung","day":"2026-12-19"})", "deadlines",
         "Morgen fällig: 4 Fristen", "Rechnung und 3 weitere", R"({"view":"fristen"})"},
    };
    for (const NoticeCase& c : cases) {
        SCOPED_TRACE(c.data);
        const std::string line = std::string(R"({"event":"notice","data":)") + c.data + "}";
        platform.output(line + "\n");
        // The page hears the event as every other.
        EXPECT_EQ(platform.takePayloads(), (std::vector<std::string>{line}));
        ASSERT_EQ(platform.notifications.size(), 1u);
        // Copied, because the list is emptied next so that the following case again expects
        // exactly one notification.
        const NotificationSpec spec = platform.notifications.back();
        platform.notifications.clear();
        EXPECT_EQ(spec.tag, c.tag);
        EXPECT_EQ(spec.title, c.title);
        EXPECT_EQ(spec.body, c.body);
        const int shown = platform.shown;
        // The target from the notification is handed back as it is. The app has to read from that
        // text whether to open a mail or a view.
        app->noticeClicked(spec.target);
        // A click brings the window forward in addition to telling the page what to select.
        EXPECT_EQ(platform.shown, shown + 1);
        EXPECT_EQ(platform.takeMessages(),
                  (std::vector<json>{{{"event", "notice_opened"}, {"data", json::parse(c.opened)}}}));
    }
}

TEST_F(AppTest, MalformedNoticeReachesThePageWithoutANotification) {
    for (const char* data :
         {R"("urgent")", R"({"kind":"urgent","count":0,"id":"r1","subject":"a"})",
          R"({"kind":"urgent","count":-1,"id":"r1","subject":"a"})",
          R"({"kind":"urgent","count":"2","id":"r1","subject":"a"})",
          R"({"kind":"urgent","count":1.5,"id":"r1","subject":"a"})",
          R"({"kind":"urgent","count":1,"subject":"a"})",
          R"({"kind":"urgent","count":1,"id":"r\n1","subject":"a"})",
          R"({"kind":"weekly","count":1,"subject":"a"})", R"({"count":1,"subject":"a"})"}) {
        SCOPED_TRACE(data);
        platform.output(std::string(R"({"event":"notice","data":)") + data + "}\n");
        // The faults are data that is not an object, a count that is zero, negative, text or a
        // fraction, a missing id, a line break in the id, and an unknown or missing kind. They
        // stop the notification, not the line to the page.
        EXPECT_EQ(platform.takePayloads().size(), 1u);
        EXPECT_TRUE(platform.notifications.empty());
    }
}

TEST_F(AppTest, ClickTargetsFromElsewhereAreIgnored) {
    // The click action can be activated by anyone on the session bus.
    for (const char* target : {"", "id:", "view:", "view:heute", "r1", "id:a\001b", "ID:r1"}) {
        SCOPED_TRACE(target);
        // A target needs a known prefix in lower case and a usable value: an empty id, the unknown
        // view "heute" and a control character are all refused. The escape \001 takes three octal
        // digits, so the b after it is an ordinary letter.
        app->noticeClicked(target);
        EXPECT_TRUE(platform.takePayloads().empty());
    }
    // Still the one showing from the start: an ignored target does not bring the window forward
    // either.
    EXPECT_EQ(platform.shown, 1);
    app->willTerminate();
    // This target is well formed, so here it is the quitting that makes the app ignore it.
    app->noticeClicked("view:fristen");
    EXPECT_EQ(platform.shown, 1);
}

// --- the Mail app ------------------------------------------------------------

TEST_F(AppTest, OpenInMailChecksTheMessageIdAndEncodesIt) {
    struct Case {
        std::string messageId;
        std::string url; // empty: bad_request
    };
    // The id may be 998 letters long and not 999. "<>" is refused because nothing is left without
    // its brackets, and control characters, including 0x7f, are refused rather than encoded.
    const std::vector<Case> cases = {
        {"ab.12$x@mail.example", "message:%3Cab.12%24x@mail.example%3E"},
        {"<ab@example>", "message:%3Cab@example%3E"},
        {"ä b/%?#&<>", "message:%3C%C3%A4%20b%2F%25%3F%23%26%3C%3E%3E"},
        {std::string(998, 'a'), "message:%3C" + std::string(998, 'a') + "%3E"},
        {std::string(999, 'a'), ""},
        {"", ""},
        {"<>", ""},
        {"a\r\nb@x", ""},
        {"a\tb@x", ""},
        {std::string("a\x7f"), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.messageId);
        // Built with a JSON library so that line breaks and control characters in the id are
        // escaped correctly and reach the app's own check.
        post(json{{"id", 4}, {"action", "open_in_mail"}, {"args", {{"messageId", c.messageId}}}}.dump());
        if (c.url.empty()) {
            EXPECT_TRUE(platform.mailOpened.empty());
            EXPECT_EQ(platform.takeMessages(),
                      (std::vector<json>{{{"id", 4}, {"ok", false}, {"code", "bad_request"}}}));
        } else {
            EXPECT_EQ(platform.mailOpened, (std::vector<std::string>{c.url}));
            EXPECT_EQ(platform.takeMessages(),
                      (std::vector<json>{{{"id", 4}, {"ok", true}, {"data", json::object()}}}));
        }
        platform.mailOpened.clear();
    }
    for (const char* args : {R"({})", R"({"messageId":7})", R"({"messageId":["a@b"]})", R"("a@b")"}) {
        SCOPED_TRACE(args);
        post(std::string(R"({"id":5,"action":"open_in_mail","args":)") + args + "}");
        EXPECT_EQ(platform.takeMessages(),
                  (std::vector<json>{{{"id", 5}, {"ok", false}, {"code", "bad_request"}}}));
    }
    // Nothing reached the core.
    EXPECT_EQ(child().written, "");
    // The request is valid but there is no Mail app to take it, so the code is open_failed and not
    // bad_request.
    platform.hasMail = false;
    post(R"({"id":6,"action":"open_in_mail","args":{"messageId":"a@b"}})");
    EXPECT_EQ(platform.takeMessages(),
              (std::vector<json>{{{"id", 6}, {"ok", false}, {"code", "open_failed"}}}));
}

// --- calendar saves ----------------------------------------------------------

class CalendarSaveTest : public AppTest {
  protected:
    void SetUp() override {
        // The app must be started first, because this class adds just a folder of its own for the
        // saved files.
        AppTest::SetUp();
        std::string pattern = (std::filesystem::temp_directory_path() / "qh-save-XXXXXX").string();
        // mkdtemp replaces the six X in place and so needs writable characters. The new unique
        // name keeps test runs apart and lets folderEntries start from an empty folder.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(folder); }

    // The page asks; the core's request is returned and forgotten.
    std::string ask(std::uint64_t id, const std::string& args) {
        // Cleared before and after the request, so the result holds this request alone. An empty
        // result means that nothing was sent to the core.
        child().written.clear();
        post(R"({"id":)" + std::to_string(id) + R"(,"action":"calendar_save","args":)" + args + "}");
        std::string written = child().written;
        child().written.clear();
        return written;
    }
    // The core's export reply, written as the core writes replies: the id first.
    void exported(std::uint64_t id, const std::string& ics, int count) {
        // The calendar text contains line breaks. Writing it as a JSON string escapes them;
        // unescaped, they would cut the reply into several broken lines.
        platform.output(R"({"id":)" + std::to_string(id) + R"(,"ok":true,"data":{"ics":)" + json(ics).dump() +
                        R"(,"count":)" + std::to_string(count) + "}}\n");
    }
    std::vector<std::string> folderEntries() const {
        std::vector<std::string> out;
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            out.push_back(entry.path().filename().string());
        // A directory is listed in no particular order, so the names are sorted to make the
        // comparison stable.
        std::sort(out.begin(), out.end());
        return out;
    }
    static std::string contents(const std::filesystem::path& path) {
        // Binary mode keeps the bytes as they are, so a changed CRLF would be noticed.
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    std::filesystem::path folder;
};

const std::string kIcs = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nEND:VCALENDAR\r\n";

// A save takes several steps: the page's calendar_save goes to the core as calendar_export under
// the same id, the shell keeps the reply, shows the save panel, writes the file and then answers
// the page.
TEST_F(CalendarSaveTest, ExportsSavesAndAnswersWithTheCount) {
    EXPECT_EQ(ask(9, R"({"ids":["r1"]})"), R"({"id":9,"action":"calendar_export","args":{"ids":["r1"]}})"
                                           "\n");
    // The panel waits for the export, so nobody chooses a target for a calendar the core may yet
    // refuse.
    EXPECT_TRUE(platform.savePanels.empty());
    exported(9, kIcs, 1);
    // The export is the shell's: the page hears only how the save went.
    EXPECT_TRUE(platform.takePayloads().empty());
    ASSERT_EQ(platform.savePanels.size(), 1u);
    EXPECT_EQ(platform.savePanels[0].title, "Fristen exportieren");
    EXPECT_EQ(platform.savePanels[0].prompt, "Sichern");
    EXPECT_EQ(platform.savePanels[0].name, "Quellhafen-Frist.ics");
    EXPECT_EQ(platform.savePanels[0].folder, "/home/u");
    const auto target = folder / "Frist.ics";
    platform.saveDone(target.string());
    platform.drain();
    EXPECT_EQ(platform.takeMessages(),
              (std::vector<json>{{{"id", 9}, {"ok", true}, {"data", {{"saved", true}, {"count", 1}}}}}));
    EXPECT_EQ(contents(target), kIcs);
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    // The mask keeps the permission bits and drops the file type. The saved file must be readable
    // by others and writable by its owner.
    EXPECT_EQ(st.st_mode & 07777, 0644u);

    // All deadlines: no ids, the plural name, the last folder; the file is replaced.
    EXPECT_EQ(ask(10, "{}"), R"({"id":10,"action":"calendar_export","args":{}})"
                             "\n");
    exported(10, "BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n", 2);
    ASSERT_EQ(platform.savePanels.size(), 2u);
    EXPECT_EQ(platform.savePanels[1].name, "Quellhafen-Fristen.ics");
    // The successful save moved the starting folder from /home/u to the one that was used.
    EXPECT_EQ(platform.savePanels[1].folder, folder.string());
    platform.saveDone(target.string());
    EXPECT_EQ(platform.takeMessages(),
              (std::vector<json>{{{"id", 10}, {"ok", true}, {"data", {{"saved", true}, {"count", 2}}}}}));
    // The new text is shorter than the old one, so remains of the first file would show if it were
    // overwritten without being cut.
    EXPECT_EQ(contents(target), "BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n");
    // Nothing but the target is left in the folder after two saves.
    EXPECT_EQ(folderEntries(), (std::vector<std::string>{"Frist.ics"}));

    // Ids of any other shape are the core's to judge; two ids: the plural name.
    EXPECT_EQ(ask(11, R"({"ids":["r1","r2"],"other":1})"),
              R"({"id":11,"action":"calendar_export","args":{"ids":["r1","r2"]}})"
              "\n");
    exported(11, kIcs, 2);
    EXPECT_EQ(platform.savePanels.back().name, "Quellhafen-Fristen.ics");
    // Ends the save with a cancel, since the next request would otherwise be refused as busy.
    platform.saveDone(std::nullopt);
    EXPECT_EQ(ask(12, R"({"ids":"r1"})"), R"({"id":12,"action":"calendar_export","args":{"ids":"r1"}})"
                                          "\n");
    EXPECT_EQ(ask(13, R"("x")"), "");
}

// A cancel is answered with ok and saved false and carries no count, so the page does not show it
// as an error.
TEST_F(CalendarSaveTest, CancelWritesNothing) {
    ask(3, "{}");
    exported(3, kIcs, 2);
    platform.saveDone(std::nullopt);
    EXPECT_EQ(platform.takeMessages(),
              (std::vector<json>{{{"id", 3}, {"ok", true}, {"data", {{"saved", false}}}}}));
    EXPECT_TRUE(folderEntries().empty());
    // A cancelled panel leaves the folder of the next one as it was.
    ask(4, "{}");
    exported(4, kIcs, 2);
    EXPECT_EQ(platform.savePanels.back().folder, "/home/u");
}

TEST_F(CalendarSaveTest, CoreCodesReachThePageWithoutAPanel) {
    ask(3, R"({"ids":["gone"]})");
    // The core's own code is passed on unchanged, and the save ends here, which is why the next
    // request is accepted.
    platform.output(R"({"id":3,"ok":false,"code":"record_missing"})"
                    "\n");
    EXPECT_EQ(platform.takeMessages(),
              (std::vector<json>{{{"id", 3}, {"ok", false}, {"code", "record_missing"}}}));
    // A reply without what a save needs is the shell's failure, not a panel.
    ask(4, "{}");
    // The count is there but the calendar text is missing.
    platform.output(R"({"id":4,"ok":true,"data":{"count":1}})"
                    "\n");
    EXPECT_EQ(platform.takeMessages(), (std::vector<json>{{{"id", 4}, {"ok", false}, {"code", "internal"}}}));
    EXPECT_TRUE(platform.savePanels.empty());
}

TEST_F(CalendarSaveTest, UnwritableTargetIsSaveFailedAndLeavesNoTemporary) {
    const std::filesystem::path existing = folder / "Fristen.ics";
    std::filesystem::create_directory(existing); // rename over a folder fails
    // The targets are a file in a folder that does not exist, a path already taken by a folder,
    // and an empty path.
    const std::vector<std::string> targets = {(folder / "missing" / "Fristen.ics").string(),
                                              existing.string(), ""};
    std::uint64_t id = 20;
    for (const std::string& target : targets) {
        SCOPED_TRACE(target);
        ask(id, "{}");
        exported(id, kIcs, 2);
        platform.saveDone(target);
        EXPECT_EQ(platform.takeMessages(),
                  (std::vector<json>{{{"id", id}, {"ok", false}, {"code", "save_failed"}}}));
        // Just the folder created above may remain: a half-written file would appear here as a
        // second entry.
        EXPECT_EQ(folderEntries(), (std::vector<std::string>{"Fristen.ics"}));
        ++id;
    }
    // A failed save does not change where the next panel opens.
    ask(id, "{}");
    exported(id, kIcs, 2);
    EXPECT_EQ(platform.savePanels.back().folder, "/home/u");
}

TEST_F(CalendarSaveTest, OneSaveAtATime) {
    ask(1, "{}");
    // Busy while the export runs and while the panel is open.
    EXPECT_EQ(ask(2, "{}"), "");
    EXPECT_EQ(platform.takeMessages(), (std::vector<json>{{{"id", 2}, {"ok", false}, {"code", "busy"}}}));
    // Other replies and events pass while the export is held.
    platform.output(R"({"id":7,"ok":true,"data":null})"
                    "\n"
                    R"({"event":"changed","data":null})"
                    "\n");
    // The shell holds back the reply whose id belongs to the export, so id 7 and the event go
    // through to the page.
    EXPECT_EQ(platform.takePayloads().size(), 2u);
    exported(1, kIcs, 2);
    EXPECT_EQ(ask(3, "{}"), "");
    EXPECT_EQ(platform.takeMessages(), (std::vector<json>{{{"id", 3}, {"ok", false}, {"code", "busy"}}}));
    // A late reply with the same id is the page's again.
    platform.output(R"({"id":1,"ok":true,"data":null})"
                    "\n");
    // The export reply for id 1 has already been used, so the shell no longer claims that id.
    EXPECT_EQ(platform.takePayloads().size(), 1u);
    platform.saveDone(std::nullopt);
    platform.takeMessages();
    // Closing the panel ended the save, so a new one reaches the core again.
    EXPECT_NE(ask(4, "{}"), "");
}

TEST_F(CalendarSaveTest, ExportThatNeverArrivesEndsTheSave) {
    // The core ends before its reply: the page hears the failure, not busy later.
    ask(1, "{}");
    platform.end(0);
    // The open request is answered before the fatal event, so the page has no save pending when it
    // hears that the core is gone.
    EXPECT_EQ(platform.takeMessages(), (std::vector<json>{{{"id", 1}, {"ok", false}, {"code", "worker"}},
                                                          {{"event", "fatal"}, {"data", "worker"}}}));
    post(R"({"id":2,"action":"restart"})");
    ask(3, "{}");
    // No busy reply: the save lost with the old core does not block this one, which now waits for
    // its export.
    EXPECT_TRUE(platform.takeMessages().empty());
    // A request that cannot be written to the core.
    platform.output(R"({"id":3,"ok":false,"code":"storage"})"
                    "\n");
    // The core's refusal has ended save 3, and its reply is removed here so that the next
    // expectation sees just request 4.
    platform.takeMessages();
    child().writeFails = true;
    ask(4, "{}");
    EXPECT_EQ(platform.takeMessages(), (std::vector<json>{{{"id", 4}, {"ok", false}, {"code", "worker"}}}));
    child().writeFails = false;
    // The failed write released the save as well; otherwise this request would be refused as busy
    // and nothing would be written.
    EXPECT_NE(ask(5, "{}"), "");
}

} // namespace
} // namespace qh::shell
