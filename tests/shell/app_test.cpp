// The shell logic against a fake platform: core supervision and line routing,
// the page bridge, vault requests, the import panel, navigation and the menu.
#include <gtest/gtest.h>

#include "shell/app.hpp"
#include "shell/settings.hpp"
#include "tests/shell/fake_platform.hpp"

namespace qh::shell {
namespace {

using nlohmann::json;
using testing::FakePlatform;

const char* kPage = "file:///opt/Quellhafen/Dashboard/index.html";
const char* kImapKey = "imap:0123456789abcdef0123456789abcdef";

class AppTest : public ::testing::Test {
  protected:
    void SetUp() override {
        app =
            QuellhafenApp::create(platform,
                                  {"/opt/Quellhafen/QuellhafenCore", "/opt/Quellhafen/apple-mail.js",
                                   "/home/u/.local/share/Quellhafen/state.json", "/opt/Quellhafen/Dashboard"},
                                  {"", "1.0"});
        app->didFinishLaunching();
        platform.drain();
    }

    void post(const std::string& body, bool mainFrame = true, const std::string& url = kPage) {
        PageMessage m;
        m.mainFrame = mainFrame;
        m.frameURL = url;
        m.body = qh::json::Value::parse(body);
        app->didReceiveScriptMessage(m);
        platform.drain();
    }
    testing::FakeChild& child() { return *platform.children.back(); }

    FakePlatform platform;
    std::shared_ptr<QuellhafenApp> app;
};

TEST_F(AppTest, StartsTheCoreWithItsPathsAndLoadsThePage) {
    ASSERT_EQ(platform.launches.size(), 1u);
    EXPECT_EQ(platform.launches[0].executable, "/opt/Quellhafen/QuellhafenCore");
    EXPECT_EQ(platform.launches[0].arguments,
              (std::vector<std::string>{"--state", "/home/u/.local/share/Quellhafen/state.json", "--apple",
                                        "/opt/Quellhafen/apple-mail.js"}));
    // An adapter that starts the core ahead of the start sequence starts this same launch.
    EXPECT_EQ(app->coreLaunchSpec().executable, platform.launches[0].executable);
    EXPECT_EQ(app->coreLaunchSpec().arguments, platform.launches[0].arguments);
    EXPECT_EQ(platform.loads,
              (std::vector<std::string>{std::string(kPage) + " file:///opt/Quellhafen/Dashboard/"}));
    EXPECT_EQ(platform.window.title, "Quellhafen");
    EXPECT_EQ(platform.window.minWidth, 680);
    EXPECT_EQ(platform.window.minHeight, 500);
    EXPECT_EQ(platform.window.startScript,
              R"(window.QUELLHAFEN_APP = true;window.QuellhafenPlatform = "linux";)");
    EXPECT_EQ(platform.shown, 1);
}

TEST_F(AppTest, CutsLinesAcrossChunks) {
    platform.output(
        "{\"event\":\"ready\",\"data\":null}\n{\"id\":1,\"ok\":true,\"data\":\"ä<\"}\n{\"id\":2,");
    EXPECT_EQ(platform.takePayloads(), (std::vector<std::string>{R"({"event":"ready","data":null})",
                                                                 R"({"id":1,"ok":true,"data":"ä<"})"}));
    platform.output("\"ok\":true,\"data\":null}\n");
    EXPECT_EQ(platform.takePayloads(), (std::vector<std::string>{R"({"id":2,"ok":true,"data":null})"}));
}

TEST_F(AppTest, RoutesLinesByKind) {
    // Arrays, text and broken JSON are dropped.
    platform.output("{\"event\":\"changed\",\"data\":null}\n[1,2]\nhello\n{\"id\":\n\"text\"\n");
    EXPECT_EQ(platform.takePayloads(), (std::vector<std::string>{R"({"event":"changed","data":null})"}));
    platform.output("{\"vaultId\":3,\"operation\":\"read\",\"account\":\"nobody\"}\n");
    EXPECT_TRUE(platform.takePayloads().empty());
    EXPECT_EQ(child().written, "{\"vaultId\":3,\"vaultResult\":{\"ok\":false}}\n");
}

TEST_F(AppTest, LinesWithAnyVaultIdNeverReachThePage) {
    // Whatever its type or value, a vaultId keeps the line (and the secret
    // it may carry) away from the page; only a usable one is answered.
    const char* vaultIds[] = {"0", "-1", "1.5", "\"7\"", "null", "true", "[1]", "{\"n\":1}"};
    for (const char* vaultId : vaultIds) {
        SCOPED_TRACE(vaultId);
        platform.output(
            std::string("{\"event\":\"fatal\",\"data\":\"geheim\",\"secret\":\"geheim\",\"vaultId\":") +
            vaultId + "}\n");
        EXPECT_TRUE(platform.takePayloads().empty());
    }
    // A repeated vaultId member is no way around it.
    platform.output(R"({"vaultId":"x","event":"changed","vaultId":0})"
                    "\n");
    EXPECT_TRUE(platform.takePayloads().empty());
    EXPECT_EQ(child().written, "");
    // None of them was taken as the core's failure code.
    platform.end(0);
    EXPECT_EQ(platform.takeMessages(), (std::vector<json>{{{"event", "fatal"}, {"data", "worker"}}}));
}

TEST_F(AppTest, BufferLimitIsTheLargestCoreLine) {
    // A buffer of exactly the limit is still cut into lines.
    platform.output(std::string(kMaxCoreBuffer / 2, 'x'));
    platform.output(std::string(kMaxCoreBuffer / 2 - 1, 'y') + "\n");
    EXPECT_EQ(child().terminations, 0);
    platform.output("{\"event\":\"ready\",\"data\":null}\n");
    EXPECT_EQ(platform.takePayloads().size(), 1u) << "the long line is dropped, the next one routed";

    platform.output(std::string(kMaxCoreBuffer, 'x'));
    EXPECT_EQ(child().terminations, 0);
    platform.output("z");
    EXPECT_EQ(child().terminations, 1);
    platform.output("\n{\"event\":\"ready\",\"data\":null}\n");
    EXPECT_TRUE(platform.takePayloads().empty());
    platform.end(0);
    EXPECT_EQ(platform.takeMessages(), (std::vector<json>{{{"event", "fatal"}, {"data", "worker"}}}));
}

TEST_F(AppTest, FatalCodesReachThePageTwice) {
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
        auto messages = platform.takePayloads();
        ASSERT_FALSE(messages.empty());
        EXPECT_EQ(json::parse(messages.back()), (json{{"event", "fatal"}, {"data", c.code}}));
        post(R"({"id":9,"action":"state"})");
        EXPECT_EQ(platform.takeMessages(), (std::vector<json>{{{"id", 9}, {"ok", false}, {"code", c.code}}}));
        post(R"({"id":10,"action":"restart"})");
        EXPECT_EQ(app->failure(), std::nullopt);
    }
}

TEST_F(AppTest, RestartWhileRunningOnlyReloads) {
    post(R"({"id":5,"action":"restart"})");
    EXPECT_EQ(platform.launches.size(), 1u);
    EXPECT_EQ(platform.loads.size(), 2u);
}

TEST_F(AppTest, RestartAfterEndStartsAFreshCore) {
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
    platform.events[0].ended();
    platform.drain();
    EXPECT_TRUE(platform.takePayloads().empty());
    EXPECT_TRUE(app->coreRunning());
}

TEST_F(AppTest, MissingOrFailingCoreIsWorkerWithoutEvent) {
    for (bool executable : {false, true}) {
        platform.end(platform.children.size() - 1);
        platform.takePayloads();
        platform.executable = executable;
        platform.launchFails = true;
        post(R"({"id":5,"action":"restart"})");
        EXPECT_EQ(app->failure(), "worker");
        EXPECT_TRUE(platform.takePayloads().empty());
        post(R"({"id":6,"action":"state"})");
        EXPECT_EQ(platform.takeMessages(),
                  (std::vector<json>{{{"id", 6}, {"ok", false}, {"code", "worker"}}}));
        platform.executable = true;
        platform.launchFails = false;
        post(R"({"id":7,"action":"restart"})");
    }
}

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

TEST_F(AppTest, IgnoresMessagesThatFailTheChecks) {
    for (const char* body :
         {R"({"id":0,"action":"state"})", R"({"action":"state"})", R"({"id":"1","action":"state"})",
          R"({"id":-1,"action":"state"})", R"({"id":1.5,"action":"state"})", R"([1])"})
        post(body);
    post(R"({"id":1,"action":"state"})", false);
    post(R"({"id":1,"action":"state"})", true, "file:///opt/Quellhafen/Dashboard/other.html");
    post(R"({"id":1,"action":"state"})", true, "https://example.org/opt/Quellhafen/Dashboard/index.html");
    EXPECT_TRUE(platform.takePayloads().empty());
    EXPECT_TRUE(child().written.empty());
    post(R"({"id":1,"action":"state"})", true, "file:///opt/Quellhafen/Dashboard/./x/../index.html?a#b");
    EXPECT_EQ(child().written, "{\"id\":1,\"action\":\"state\",\"args\":{}}\n");
}

TEST_F(AppTest, ForwardsAllowedActionsAndRefusesTheRest) {
    post(R"({"id":1,"action":"mark","args":["x"]})");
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
    post(R"({"id":4,"action":"delete_everything"})");
    post(R"({"id":5,"action":42})");
    EXPECT_EQ(platform.takeMessages(),
              (std::vector<json>{{{"id", 4}, {"ok", false}, {"code", "bad_request"}},
                                 {{"id", 5}, {"ok", false}, {"code", "bad_request"}}}));
}

TEST_F(AppTest, RequestSizeLimit) {
    const std::string prefix = R"({"id":1,"action":"state","args":{"p":")";
    const std::string suffix = R"("}})";
    std::string filler(kMaxRequestBytes - prefix.size() - suffix.size(), 'a');
    post(prefix + filler + suffix);
    EXPECT_EQ(child().written.size(), kMaxRequestBytes + 1);
    post(prefix + filler + "a" + suffix);
    EXPECT_EQ(child().written.size(), kMaxRequestBytes + 1);
    EXPECT_EQ(platform.takeMessages(),
              (std::vector<json>{{{"id", 1}, {"ok", false}, {"code", "bad_request"}}}));
}

TEST_F(AppTest, FailedWriteIsWorker) {
    child().writeFails = true;
    post(R"({"id":8,"action":"state"})");
    EXPECT_EQ(platform.takeMessages(), (std::vector<json>{{{"id", 8}, {"ok", false}, {"code", "worker"}}}));
}

TEST_F(AppTest, HelpTargets) {
    post(R"({"id":1,"action":"open_help","args":{"name":"gmx"}})");
    post(R"({"id":2,"action":"open_help","args":{"name":"nope"}})");
    post(R"({"id":3,"action":"open_help","args":"gmx"})");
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
    platform.store.items[{"de.quellhafen.app.imap", kImapKey}] = {"geheim", "old"};
    platform.events.back().output(std::string("{\"vaultId\":1,\"operation\":\"read\",\"account\":\"") +
                                  kImapKey + "\"}\n{\"vaultId\":2,\"operation\":\"read\",\"account\":\"" +
                                  kImapKey + "\"}\n");
    platform.drain();
    EXPECT_EQ(child().written, "{\"vaultId\":2,\"vaultResult\":{\"ok\":false,\"timedOut\":true}}\n"
                               "{\"vaultId\":1,\"vaultResult\":{\"ok\":true,\"secret\":\"geheim\"}}\n");
    EXPECT_TRUE(platform.takePayloads().empty());
}

TEST_F(AppTest, VaultAnswerForAReplacedCoreIsDropped) {
    platform.events.back().output(std::string("{\"vaultId\":1,\"operation\":\"delete\",\"account\":\"") +
                                  kImapKey + "\"}\n");
    // Deliver the line to the main thread, but not yet the keychain work.
    while (!platform.main.empty()) {
        auto work = std::move(platform.main.front());
        platform.main.pop_front();
        work();
    }
    ASSERT_EQ(platform.keychainQueue.size(), 1u);
    platform.children[0]->alive = false;
    platform.events[0].ended();
    post(R"({"id":1,"action":"restart"})");
    platform.drain();
    ASSERT_EQ(platform.children.size(), 2u);
    EXPECT_TRUE(platform.children[0]->written.empty());
    EXPECT_TRUE(platform.children[1]->written.empty());
    // The keychain is free again for the new core.
    platform.output(std::string("{\"vaultId\":1,\"operation\":\"read\",\"account\":\"") + kImapKey + "\"}\n");
    EXPECT_EQ(platform.children[1]->written,
              "{\"vaultId\":1,\"vaultResult\":{\"ok\":true,\"secret\":\"\"}}\n");
}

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

TEST_F(AppTest, ImportPanel) {
    post(R"({"id":1,"action":"file_import","args":{"paths":["/etc/passwd"]}})");
    ASSERT_EQ(platform.panels.size(), 1u);
    EXPECT_EQ(platform.panels[0].extensions, (std::vector<std::string>{"eml", "emlx", "mbox"}));
    EXPECT_FALSE(platform.panels[0].folders);
    EXPECT_EQ(platform.panels[0].title, "E-Mails importieren");
    EXPECT_EQ(platform.panels[0].message, "Wähle E-Mail-Dateien für die lokale Auswertung.");
    EXPECT_EQ(platform.panels[0].prompt, "Importieren");
    EXPECT_EQ(platform.panels[0].folder, "/home/u");
    EXPECT_TRUE(platform.panels[0].multiple);
    post(R"({"id":2,"action":"file_import"})");
    EXPECT_EQ(platform.takeMessages(), (std::vector<json>{{{"id", 2}, {"ok", false}, {"code", "busy"}}}));
    EXPECT_EQ(platform.panels.size(), 1u);

    platform.panelDone(false, {});
    platform.drain();
    EXPECT_EQ(platform.takeMessages(),
              (std::vector<json>{{{"id", 1}, {"ok", true}, {"data", {{"cancelled", true}}}}}));
    EXPECT_TRUE(child().written.empty());

    post(R"({"id":3,"action":"file_import"})");
    ASSERT_EQ(platform.panels.size(), 2u);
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
    platform.panelDone(true, {"", "/m/Archiv/x.eml", "/n/y.eml"});
    platform.drain();
    post(R"({"id":6,"action":"file_import"})");
    EXPECT_EQ(platform.panels.back().folder, "/m/Archiv");
}

TEST_F(AppTest, DroppedFilesAreTheNextImport) {
    app->filesDropped({"", ""});
    EXPECT_TRUE(platform.takePayloads().empty()) << "nothing usable was dropped";

    app->filesDropped({"/d/alt.eml"});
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
    EXPECT_TRUE(child().written.ends_with(
        "{\"id\":3,\"action\":\"file_import\",\"args\":{\"paths\":[\"/d/b.eml\"]}}\n"));
    platform.panelDone(false, {});
    platform.drain();
    platform.takeMessages();

    // A drop announced to a page that is reloaded is forgotten.
    app->filesDropped({"/d/c.eml"});
    post(R"({"id":4,"action":"restart"})");
    post(R"({"id":5,"action":"file_import"})");
    EXPECT_EQ(platform.panels.size(), 2u);

    // The core not running: refused like any import.
    platform.panelDone(false, {});
    platform.end(0);
    platform.takeMessages();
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
    onLinux.windowFails = true;
    app->didFinishLaunching();
    app->showAbout();
    for (const AlertSpec& alert : onLinux.alerts)
        for (const std::string& text : {alert.message, alert.informative, alert.button})
            EXPECT_EQ(text.find("Mac"), std::string::npos) << text;
}

TEST_F(AppTest, NavigationStaysOnThePageFile) {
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
    app->webContentProcessDidTerminate();
    EXPECT_EQ(platform.loads.size(), 2u);
    app->perform(MenuAction::refresh);
    app->perform(MenuAction::accounts);
    EXPECT_EQ(platform.takeMessages(), (std::vector<json>{{{"event", "manual_sync"}, {"data", true}},
                                                          {{"event", "show_accounts"}, {"data", true}}}));
    app->perform(MenuAction::about);
    ASSERT_EQ(platform.alerts.size(), 1u);
    EXPECT_EQ(platform.alerts[0].message, "Quellhafen 1.0");
    app->willTerminate();
    app->webContentProcessDidTerminate();
    EXPECT_EQ(platform.loads.size(), 2u);
}

TEST_F(AppTest, RepliesTravelIntactAsBase64) {
    std::string line = "{\"id\":1,\"ok\":true,\"data\":\"\\\"Grüße\\\\\\n' \\u2028\"}";
    platform.output(line + "\n");
    EXPECT_EQ(platform.takePayloads(), (std::vector<std::string>{line}));
}

} // namespace
} // namespace qh::shell
