/*
 * Stands between the page shown in the app's window and the core, a child process that talks in
 * JSON lines. Page messages are checked, then answered here or written to the core; the core's
 * output is cut into lines that go to the page, the keychain or a waiting calendar save. Slow work
 * runs on platform queues and comes back through `runOnMain`, where the shared members are
 * changed. Its callbacks hold weak pointers, and `generation_` tells a restarted core from the one
 * before. `failure_` keeps the code with which requests are refused while no core runs. The window
 * is set up before the page loads.
 */
#include "shell/app.hpp"

#include <algorithm>
#include <array>
#include <exception>

#include "core/base/encoding.hpp"
#include "core/base/json_writer.hpp"
#include "shell/file_url.hpp"
#include "shell/mail_link.hpp"
#include "shell/notice.hpp"
#include "shell/saved_file.hpp"
#include "shell/settings.hpp"

namespace qh::shell {

namespace {

// The failure code when the core cannot be started, ends without naming a reason, writes too long
// a line or cannot be written to.
constexpr std::string_view kWorker = "worker";
constexpr std::string_view kBadRequest = "bad_request";

// The actions the core answers; the page may send only these to it.
constexpr std::array<std::string_view, 18> kForwardedActions = {"state",
                                                                "sync",
                                                                "code_start",
                                                                "code_resend",
                                                                "code_confirm",
                                                                "remember",
                                                                "sign_out",
                                                                "remove_account",
                                                                "imap_connect",
                                                                "apple_accounts",
                                                                "apple_attach",
                                                                "mark",
                                                                "area",
                                                                "import_remove",
                                                                "message_original",
                                                                "calendar_export",
                                                                "sender_area_set",
                                                                "sender_area_remove"};

// The last member named exactly `key`, or nullptr. Platform dictionaries
// match keys exactly, unlike the core's case-insensitive request reading.
const json::Value* exactMember(const json::Value& object, std::string_view key) {
    // `object` has to be a JSON object, which callers establish first, because the iterator's
    // key() exists for object members only. The loop runs to the end instead of stopping at a
    // match, so that a later member wins.
    const json::Value* found = nullptr;
    for (auto it = object.begin(); it != object.end(); ++it)
        if (it.key() == key) found = &it.value();
    return found;
}

// The value when it is text, else the empty text.
std::string readString(const json::Value* value) {
    return value && value->is_string() ? value->get<std::string>() : std::string();
}

// A non-zero unsigned integer, or none.
std::optional<std::uint64_t> nonZeroNumber(const json::Value* value) {
    if (!value) return std::nullopt;
    // Stays 0 for whatever is not a positive integer, so one test below covers them all: 7 gives
    // 7, while 0, -3, 1.5 and the text "7" give none.
    std::uint64_t n = 0;
    if (value->is_number_unsigned() || (value->is_number_integer() && value->get<std::int64_t>() > 0))
        n = value->get<std::uint64_t>();
    if (n == 0) return std::nullopt;
    return n;
}

// The id of a reply line. The core writes every reply with its id as the
// first member ({"id":N,...}); other lines have none.
std::optional<std::uint64_t> leadingReplyId(std::string_view line) {
    // Reads the digits straight from the text, so a large reply needs no parsing:
    // {"id":42,"ok":true} gives 4, then 42, and stops at the comma. A quoted id or a blank before
    // the number gives none.
    constexpr std::string_view kStart = R"({"id":)";
    if (!line.starts_with(kStart)) return std::nullopt;
    std::uint64_t id = 0;
    std::size_t digits = 0;
    for (std::size_t i = kStart.size(); i < line.size(); ++i, ++digits) {
        const char c = line[i];
        if (c == ',' || c == '}') break;
        // Nineteen digits still fit 64 bits, whose largest value has twenty, so the sum below
        // cannot overflow.
        if (c < '0' || c > '9' || digits == 19) return std::nullopt;
        id = id * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (digits == 0) return std::nullopt;
    return id;
}

// The folder part of an absolute file path.
std::string folderOf(const std::string& path) {
    // "/a/b.eml" gives "/a", "/b.eml" gives "/" and "b.eml", having no slash, gives the empty
    // text, which callers read as no folder.
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return std::string();
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// Adds a slash only where the folder does not end in one. An empty name gives the folder with its
// closing slash, which the constructor uses for the resources URL.
std::string joinPath(const std::string& folder, std::string_view name) {
    std::string out = folder;
    if (!out.ends_with('/')) out += '/';
    out += name;
    return out;
}

} // namespace

// Callbacks take weak_from_this(), which is empty unless a shared_ptr owns the object; without
// that ownership every returning task would find no app and do nothing.
std::shared_ptr<QuellhafenApp> QuellhafenApp::create(Platform& platform, AppPaths paths, AppInfo info) {
    return std::shared_ptr<QuellhafenApp>(new QuellhafenApp(platform, std::move(paths), std::move(info)));
}

QuellhafenApp::QuellhafenApp(Platform& platform, AppPaths paths, AppInfo info)
    : platform_(platform), paths_(std::move(paths)), info_(std::move(info)) {
    pageURL_ = fileURL(joinPath(paths_.resourcesFolder, kPageFile));
    resourcesURL_ = fileURL(joinPath(paths_.resourcesFolder, ""));
    // The page's path in the form that message frames and navigation targets are also brought to
    // before they are compared with it. Empty when the URL yields no path.
    pagePath_ = standardizedFilePath(pageURL_).value_or(std::string());
}

WindowSpec QuellhafenApp::windowSpec() const {
    WindowSpec spec;
    spec.title = info_.displayName.empty() ? std::string(kDefaultTitle) : info_.displayName;
    spec.width = kWindowWidth;
    spec.height = kWindowHeight;
    spec.minWidth = kWindowMinWidth;
    spec.minHeight = kWindowMinHeight;
    // jsonString quotes and escapes the platform id, so that it can stand in the script as a
    // literal.
    spec.startScript =
        std::string(kStartScript) + std::string(kPlatformScript) + jsonString(platform_.facts().id) + ";";
    spec.messageHandler = kMessageHandler;
    spec.pageFolderURL = resourcesURL_;
    return spec;
}

// --- start, quit, supervision ----------------------------------------------

void QuellhafenApp::didFinishLaunching() {
    try {
        platform_.installMenu(menuBar());
        platform_.setUpWindow(windowSpec());
        // When prompts cannot be turned off, the keychain is marked as in use for good: no
        // operation starts, so nothing clears the flag, and each request of the core gets the busy
        // result.
        if (!platform_.forbidKeychainInteraction()) vaultRunning_ = true;
        // Started before the page loads, so that the page's first requests find a core. A failed
        // launch does not stop the window from opening: it sets `failure_`, and requests are
        // refused with that code.
        startCore();
        loadPage();
        platform_.showWindow();
    } catch (const std::exception& e) {
        std::string reason = e.what();
        platform_.showAlert({"Quellhafen konnte das App-Fenster nicht öffnen",
                             reason.empty() ? startFailureReason(platform_.facts().system) : reason,
                             "Schließen", true});
        platform_.quit();
    }
}

void QuellhafenApp::willTerminate() {
    // Set first, so that output, an end of the core or page messages that still arrive during
    // shutdown are ignored, and the core's end is not reported as a failure.
    terminating_ = true;
    platform_.removeMessageHandler();
    if (coreRunning()) core_->terminate();
}

bool QuellhafenApp::coreRunning() const {
    return core_ && core_->running();
}

void QuellhafenApp::loadPage() {
    // A drop was announced to the page that is going away.
    pendingDrop_.reset();
    platform_.loadPage(pageURL_, resourcesURL_);
}

void QuellhafenApp::startCore() {
    // A running core is kept, so the page's "restart" then only reloads the page.
    if (coreRunning()) return;
    failure_.reset();
    // Drops a half line of the previous core, which would otherwise be joined to the first line of
    // the new one.
    buffer_ = std::string();
    core_.reset();
    if (!platform_.isExecutable(paths_.core)) {
        failure_ = std::string(kWorker);
        return;
    }
    // Each launch gets its own number, and the callbacks carry it along. A chunk queued by core 3
    // that is handled once core 4 runs no longer matches and is dropped.
    std::uint64_t generation = ++generation_;
    std::weak_ptr<QuellhafenApp> weak = weak_from_this();
    // A plain pointer, so the platform has to outlive the child's callbacks and the tasks they
    // queue.
    Platform* platform = &platform_;
    ChildEvents events;
    events.output = [weak, platform, generation](std::string chunk) {
        platform->runOnMain([weak, generation, chunk = std::move(chunk)] {
            auto self = weak.lock();
            if (self && self->core_ && self->generation_ == generation) self->readCore(chunk);
        });
    };
    events.ended = [weak, platform, generation] {
        platform->runOnMain([weak, generation] {
            if (auto self = weak.lock()) self->coreEnded(generation);
        });
    };
    core_ = platform_.launch(coreLaunchSpec(), std::move(events));
    if (!core_) failure_ = std::string(kWorker);
}

LaunchSpec QuellhafenApp::coreLaunchSpec() const {
    return {paths_.core, {"--state", paths_.stateFile, "--apple", paths_.appleScript}};
}

void QuellhafenApp::coreEnded(std::uint64_t generation) {
    // An end that belongs to an earlier core must not clear the current one.
    if (!core_ || generation != generation_) return;
    if (terminating_) return;
    core_.reset();
    // A code from the core's own "fatal" line, or from an overlong line, is kept; "worker" fills
    // in when there is none.
    if (!failure_) failure_ = std::string(kWorker);
    // The answer this save waits for cannot come any more, so it is refused, which also frees the
    // slot for the next save. A save that has its calendar text no longer needs the core and goes
    // on.
    if (calendarSave_ && !calendarSave_->exported) reject(calendarSave_->identifier, *failure_);
    sendEvent("fatal", jsonString(*failure_));
}

void QuellhafenApp::readCore(std::string_view data) {
    if (terminating_) return;
    // Past the limit the core has been asked to end; what it still writes is dropped.
    if (buffer_.size() > kMaxCoreBuffer) return;
    // What is left from earlier chunks has no line feed, so the search starts at the new bytes.
    // With {"id":1, in the buffer it starts at offset 8, and a long line arriving in many chunks
    // is not searched again each time.
    const std::size_t scanFrom = buffer_.size();
    buffer_.append(data);
    // Complete lines are routed first, so the limit bounds one line (the
    // largest the core writes), not a line plus the start of the next.
    std::size_t start = 0;
    std::size_t newline = buffer_.find('\n', scanFrom);
    while (newline != std::string::npos && newline - start <= kMaxCoreBuffer) {
        // The view points into `buffer_`, so the buffer must not change until routeLine returns;
        // it is trimmed once, after the loop.
        routeLine(std::string_view(buffer_).substr(start, newline - start));
        start = newline + 1;
        newline = buffer_.find('\n', start);
    }
    buffer_.erase(0, start);
    if (buffer_.size() > kMaxCoreBuffer) {
        // `core_` stays set until the child has really ended; coreEnded then sends this code to
        // the page.
        failure_ = std::string(kWorker);
        if (core_) core_->terminate();
    }
}

void QuellhafenApp::routeLine(std::string_view line) {
    // A state reply can be tens of megabytes: only its top-level members are
    // looked at, so routing it costs one pass and no document.
    static constexpr std::array<std::string_view, 3> kRouting{"vaultId", "event", "data"};
    // The outline's members come in the order of `kRouting`. Lines that are not JSON objects are
    // dropped here.
    auto outline = json::outline(line, kRouting);
    if (!outline || !outline->object) return;
    const json::MemberOutline& vaultId = outline->members[0];
    const json::MemberOutline& event = outline->members[1];
    const json::MemberOutline& data = outline->members[2];
    // A line with a vaultId of any type or value may carry a secret: it goes
    // to the keychain when it is a request the shell can answer, and never
    // to the page.
    if (vaultId.present) {
        auto parsed = json::parse(line);
        if (!parsed) return;
        if (auto id = nonZeroNumber(exactMember(*parsed, "vaultId"))) handleVault(*parsed, *id);
        return;
    }
    // Kept for coreEnded and for requests made after the end. The line itself still goes on to the
    // page below.
    if (event.text == "fatal") failure_ = data.text.value_or("");
    // Events are ruled out first; then the reply must come from the core that was asked and carry
    // the save's id. A line without a leading id gives none, which equals no identifier.
    if (!event.present && calendarSave_ && !calendarSave_->exported &&
        calendarSave_->generation == generation_ && leadingReplyId(line) == calendarSave_->identifier) {
        // The export is the shell's own: the page hears how the save went.
        calendarExported(line);
        return;
    }
    // Sent on as the core wrote it, so replies to forwarded requests need no bookkeeping here:
    // they carry the id the page chose. A notice goes to the page and is shown as a notification
    // too.
    sendPayload(line);
    if (event.text == "notice") showNotice(line);
}

// --- page bridge -----------------------------------------------------------

void QuellhafenApp::didReceiveScriptMessage(const PageMessage& message) {
    if (terminating_) return;
    if (!message.mainFrame) return;
    // Only the main frame, and only while it shows the app's own page, is listened to; other
    // senders get no answer.
    auto path = standardizedFilePath(message.frameURL);
    if (!path || *path != pagePath_) return;
    if (!message.body.is_object()) return;
    auto id = nonZeroNumber(exactMember(message.body, "id"));
    // Without a usable id no reply could be matched to the request, so the message is dropped
    // instead of refused.
    if (!id) return;
    std::string action = readString(exactMember(message.body, "action"));
    const json::Value* args = exactMember(message.body, "args");
    if (action == "file_import") {
        openImport(*id);
    } else if (action == "open_help") {
        openHelp(*id, args);
    } else if (action == "calendar_save") {
        saveCalendar(*id, args);
    } else if (action == "open_in_mail") {
        openInMail(*id, args);
    } else if (action == "restart") {
        // Has no reply, as the page that asked is replaced. The core comes first, for the same
        // reason as at launch.
        startCore();
        loadPage();
    } else if (std::find(kForwardedActions.begin(), kForwardedActions.end(), action) !=
               kForwardedActions.end()) {
        forwardPageRequest(*id, action, args);
    } else {
        reject(*id, kBadRequest);
    }
}

void QuellhafenApp::forwardPageRequest(std::uint64_t identifier, const std::string& action,
                                       const json::Value* args) {
    // Missing arguments, or arguments that are not an object, are sent as an empty object.
    std::string argsText = "{}";
    if (args && args->is_object()) {
        try {
            // The compact form has no line breaks, which matters because a request is one line.
            // Strict handling throws on text that is not valid UTF-8, and the page gets
            // "bad_request".
            argsText = args->dump(-1, ' ', false, json::Value::error_handler_t::strict);
        } catch (const std::exception&) {
            reject(identifier, kBadRequest);
            return;
        }
    }
    // The request is built anew from id, action and arguments, so other members of the page's
    // message do not reach the core.
    JsonWriter w;
    w.beginObject()
        .member("id", identifier)
        .member("action", std::string_view(action))
        .key("args")
        .raw(argsText);
    w.endObject();
    forward(w.take(), identifier);
}

void QuellhafenApp::openHelp(std::uint64_t identifier, const json::Value* args) {
    std::string name = args && args->is_object() ? readString(exactMember(*args, "name")) : std::string();
    const HelpTarget* target = helpTarget(name);
    bool opened = false;
    if (target) {
        // A target has either a URL or, when that is empty, an application to open. An unknown
        // name and a failed opening end in the same refusal.
        opened = target->url.empty() ? platform_.openApplication(std::string(target->application))
                                     : platform_.openURL(std::string(target->url));
    }
    if (!opened) {
        reject(identifier, kBadRequest);
        return;
    }
    JsonWriter w;
    w.beginObject().member("id", identifier).member("ok", true).endObject();
    sendMessage(w.text());
}

// `identifier` is the page request to refuse on failure. Keychain results pass none, since no page
// request waits for them, and a failure then ends silently.
void QuellhafenApp::forward(std::string json, std::optional<std::uint64_t> identifier) {
    if (!coreRunning()) {
        if (identifier) reject(*identifier, failure_ ? std::string_view(*failure_) : kWorker);
        return;
    }
    // Measured before the line feed is added: a request of exactly the limit still passes.
    if (json.size() > kMaxRequestBytes) {
        if (identifier) reject(*identifier, kBadRequest);
        return;
    }
    json += '\n';
    std::weak_ptr<QuellhafenApp> weak = weak_from_this();
    Platform* platform = &platform_;
    // Writing can block while the core is not reading, so it happens off the main thread. The task
    // holds its own reference to the child: if the core is replaced meanwhile, the bytes go to the
    // one they were meant for, not to its successor.
    platform_.runOn(Queue::writes, [weak, platform, child = core_, bytes = std::move(json), identifier] {
        if (child->write(bytes) || !identifier) return;
        platform->runOnMain([weak, id = *identifier] {
            if (auto self = weak.lock()) self->reject(id, kWorker);
        });
    });
}

void QuellhafenApp::reject(std::uint64_t identifier, std::string_view code) {
    // An export request that did not reach the core ends its save.
    if (calendarSave_ && !calendarSave_->exported && calendarSave_->identifier == identifier)
        calendarSave_.reset();
    // The same shape as a refusal by the core, for example {"id":5,"ok":false,"code":"busy"}, so
    // the page can treat both alike.
    JsonWriter w;
    w.beginObject().member("id", identifier).member("ok", false).member("code", code).endObject();
    sendMessage(w.text());
}

void QuellhafenApp::sendMessage(const std::string& json) {
    sendPayload(json);
}

// `jsonValue` is inserted unchanged and must already be JSON: true gives
// {"event":"manual_sync","data":true}, while plain text has to go through jsonString first.
void QuellhafenApp::sendEvent(std::string_view name, std::string_view jsonValue) {
    JsonWriter w;
    w.beginObject().member("event", name).key("data").raw(jsonValue).endObject();
    sendMessage(w.text());
}

void QuellhafenApp::sendPayload(std::string_view bytes) {
    if (bytes.empty() || terminating_) return;
    // Base64 turns the JSON into ASCII without quotes, backslashes or line breaks; the page has to
    // decode it before reading it.
    platform_.deliverToPage(base64Encode(bytes));
}

// --- keychain --------------------------------------------------------------

void QuellhafenApp::handleVault(const json::Value& request, std::uint64_t identifier) {
    // One keychain operation runs at a time. A second request is not queued but answered at once
    // with the busy result, which goes to the core as the asker.
    if (vaultRunning_) {
        forward(vaultResultJson(identifier, busyVaultResult()), std::nullopt);
        return;
    }
    vaultRunning_ = true;
    std::uint64_t generation = generation_;
    std::weak_ptr<QuellhafenApp> weak = weak_from_this();
    Platform* platform = &platform_;
    // The three texts are copied into the task, because the parsed request is gone once routeLine
    // returns.
    platform_.runOn(Queue::keychain, [weak, platform, generation, identifier,
                                      operation = readString(exactMember(request, "operation")),
                                      account = readString(exactMember(request, "account")),
                                      secret = readString(exactMember(request, "secret"))] {
        VaultResult result = runVaultOperation(platform->keychain(), operation, account, secret);
        platform->runOnMain([weak, generation, identifier, result = std::move(result)] {
            auto self = weak.lock();
            if (!self) return;
            // Cleared before the checks below, so that a result nobody wants any more still frees
            // the keychain; otherwise a restarted core would get the busy result from then on.
            self->vaultRunning_ = false;
            // The identifier was given by the core that asked, so its result must not reach a
            // later one.
            if (self->terminating_ || !self->core_ || self->generation_ != generation) return;
            self->forward(vaultResultJson(identifier, result), std::nullopt);
        });
    });
}

// --- import panel ----------------------------------------------------------

void QuellhafenApp::openImport(std::uint64_t identifier) {
    // Files dropped earlier answer this request without a panel, even while one is open. They are
    // used once: the next "file_import" opens the panel again.
    if (pendingDrop_) {
        std::vector<std::string> paths = std::move(*pendingDrop_);
        pendingDrop_.reset();
        forwardImport(identifier, paths);
        return;
    }
    if (importOpen_) {
        reject(identifier, "busy");
        return;
    }
    importOpen_ = true;
    OpenPanelSpec spec;
    spec.title = kImportTitle;
    spec.message = kImportMessage;
    spec.prompt = kImportPrompt;
    spec.folder = importFolder_.empty() ? platform_.homeFolder() : importFolder_;
    spec.extensions = {"eml", "emlx", "mbox"};
    std::weak_ptr<QuellhafenApp> weak = weak_from_this();
    platform_.showOpenPanel(spec, [weak, identifier](bool confirmed, const std::vector<std::string>& paths) {
        if (auto self = weak.lock()) self->importDone(identifier, confirmed, paths);
    });
}

void QuellhafenApp::importDone(std::uint64_t identifier, bool confirmed,
                               const std::vector<std::string>& paths) {
    // Cleared whichever way the panel was closed, or later imports would stay "busy".
    importOpen_ = false;
    if (!confirmed) {
        // Cancelling is not an error: the page gets "ok" with "cancelled" set, and the core hears
        // nothing.
        JsonWriter w;
        w.beginObject().member("id", identifier).member("ok", true).key("data").beginObject();
        w.member("cancelled", true).endObject().endObject();
        sendMessage(w.text());
        return;
    }
    // The next panel opens where this choice was made.
    for (const std::string& path : paths) {
        if (path.empty()) continue;
        if (std::string folder = folderOf(path); !folder.empty()) importFolder_ = std::move(folder);
        // The first path that is not empty decides; one without a slash leaves the remembered
        // folder as it was.
        break;
    }
    forwardImport(identifier, paths);
}

void QuellhafenApp::forwardImport(std::uint64_t identifier, const std::vector<std::string>& paths) {
    JsonWriter w;
    // Keeps the page's id, so the core's reply finds its way back through routeLine.
    w.beginObject().member("id", identifier).member("action", "file_import").key("args").beginObject();
    w.key("paths").beginArray();
    for (const std::string& path : paths)
        if (!path.empty()) w.string(path);
    w.endArray().endObject().endObject();
    forward(w.take(), identifier);
}

void QuellhafenApp::filesDropped(const std::vector<std::string>& paths) {
    if (terminating_) return;
    std::vector<std::string> files;
    for (const std::string& path : paths)
        if (!path.empty()) files.push_back(path);
    if (files.empty()) return;
    const auto count = static_cast<std::uint64_t>(files.size());
    // A later drop replaces one the page has not fetched yet. The page is told the count, not the
    // paths, and fetches the files by sending "file_import".
    pendingDrop_ = std::move(files);
    JsonWriter w;
    w.beginObject().member("count", count).endObject();
    sendEvent("import_dropped", w.text());
}

// --- calendar export ---------------------------------------------------------

void QuellhafenApp::saveCalendar(std::uint64_t identifier, const json::Value* args) {
    // One save at a time, from the request until the panel is answered or the save is refused.
    if (calendarSave_) {
        reject(identifier, "busy");
        return;
    }
    // Passed on in whatever form the page sent them, for the core to judge; without them the
    // arguments stay empty.
    const json::Value* ids = args && args->is_object() ? exactMember(*args, "ids") : nullptr;
    std::string idsText;
    if (ids) {
        try {
            idsText = ids->dump(-1, ' ', false, json::Value::error_handler_t::strict);
        } catch (const std::exception&) {
            reject(identifier, kBadRequest);
            return;
        }
    }
    JsonWriter w;
    w.beginObject().member("id", identifier).member("action", "calendar_export").key("args").beginObject();
    if (ids) w.key("ids").raw(idsText);
    w.endObject().endObject();
    // Held from here on; a request that fails to reach the core is rejected,
    // which ends the save again.
    CalendarSave& save = calendarSave_.emplace();
    save.identifier = identifier;
    save.generation = generation_;
    // Picks the suggested file name later: a list of one id gives the name for a single deadline,
    // while two ids or none give the other.
    save.oneDeadline = ids && ids->is_array() && ids->size() == 1;
    // Comes last, because a refusal inside forward resets `calendarSave_`, and `save` would then
    // refer to nothing.
    forward(w.take(), identifier);
}

void QuellhafenApp::calendarExported(std::string_view line) {
    if (!calendarSave_) return;
    CalendarSave& save = *calendarSave_;
    // Copied, because `save` refers into the optional that the refusals below reset.
    const std::uint64_t identifier = save.identifier;
    auto reply = json::parse(line);
    const json::Value* ok = reply && reply->is_object() ? exactMember(*reply, "ok") : nullptr;
    if (!ok || !ok->is_boolean() || !ok->get<bool>()) {
        calendarSave_.reset();
        std::string code =
            reply && reply->is_object() ? readString(exactMember(*reply, "code")) : std::string();
        reject(identifier, code.empty() ? std::string_view("internal") : std::string_view(code));
        return;
    }
    const json::Value* data = exactMember(*reply, "data");
    const json::Value* ics = data && data->is_object() ? exactMember(*data, "ics") : nullptr;
    const json::Value* count = data && data->is_object() ? exactMember(*data, "count") : nullptr;
    if (!ics || !ics->is_string() || !count || !count->is_number_unsigned()) {
        calendarSave_.reset();
        reject(identifier, "internal");
        return;
    }
    // From here the save no longer depends on the core: neither its end nor a further reply with
    // this id touches it, and the text waits in memory for the panel's answer.
    save.exported = true;
    save.ics = ics->get<std::string>();
    save.count = count->get<std::uint64_t>();
    SavePanelSpec spec;
    spec.title = kCalendarSaveTitle;
    spec.prompt = kCalendarSavePrompt;
    spec.folder = saveFolder_.empty() ? platform_.homeFolder() : saveFolder_;
    spec.name = save.oneDeadline ? kCalendarFileOne : kCalendarFileMany;
    std::weak_ptr<QuellhafenApp> weak = weak_from_this();
    platform_.showSavePanel(spec, [weak, identifier](const std::optional<std::string>& path) {
        if (auto self = weak.lock()) self->calendarChosen(identifier, path);
    });
}

void QuellhafenApp::calendarChosen(std::uint64_t identifier, const std::optional<std::string>& path) {
    if (!calendarSave_ || calendarSave_->identifier != identifier) return;
    // Taken out before anything else, so that each way out below leaves the slot free for the next
    // save.
    const CalendarSave save = std::move(*calendarSave_);
    calendarSave_.reset();
    JsonWriter w;
    w.beginObject().member("id", identifier);
    // No path means the panel was cancelled, which is reported as success with "saved" false.
    if (!path) {
        w.member("ok", true).key("data").beginObject().member("saved", false).endObject().endObject();
        sendMessage(w.text());
        return;
    }
    if (!saveFileAtomically(*path, save.ics)) {
        reject(identifier, "save_failed");
        return;
    }
    // Remembered only once the file is written, so a folder that failed is not offered next time.
    saveFolder_ = folderOf(*path);
    w.member("ok", true).key("data").beginObject().member("saved", true).member("count", save.count);
    w.endObject().endObject();
    sendMessage(w.text());
}

// --- the Mail app and notifications ------------------------------------------

void QuellhafenApp::openInMail(std::uint64_t identifier, const json::Value* args) {
    const json::Value* messageId = args && args->is_object() ? exactMember(*args, "messageId") : nullptr;
    auto url =
        messageId && messageId->is_string() ? mailMessageURL(messageId->get<std::string>()) : std::nullopt;
    // A missing or unusable message id is the page's mistake; "open_failed" below means that the
    // link was fine but could not be opened.
    if (!url) {
        reject(identifier, kBadRequest);
        return;
    }
    if (!platform_.openInMail(*url)) {
        reject(identifier, "open_failed");
        return;
    }
    JsonWriter w;
    w.beginObject().member("id", identifier).member("ok", true).key("data").raw("{}").endObject();
    sendMessage(w.text());
}

void QuellhafenApp::showNotice(std::string_view line) {
    auto parsed = json::parse(line);
    if (!parsed || !parsed->is_object()) return;
    const json::Value* data = exactMember(*parsed, "data");
    if (!data) return;
    // Data that makes no notification is passed over; the page has received the line already.
    if (auto spec = noticeNotification(*data)) platform_.showNotification(*spec);
}

void QuellhafenApp::noticeClicked(std::string_view target) {
    if (terminating_) return;
    auto data = noticeOpenedData(target);
    // A target that yields no data is ignored, without bringing up the window.
    if (!data) return;
    platform_.showWindow();
    sendEvent("notice_opened", *data);
}

// --- window, menu, navigation ----------------------------------------------

bool QuellhafenApp::decidePolicyForNavigation(std::string_view url) const {
    auto path = standardizedFilePath(url);
    // Navigation is allowed to the app's own page and nowhere else. If that page has no usable
    // path, nothing is allowed, even for a URL whose path is empty too.
    return path && !pagePath_.empty() && *path == pagePath_;
}

void QuellhafenApp::webContentProcessDidTerminate() {
    // Reloading is enough, as the core is a separate process and keeps running.
    if (!terminating_) loadPage();
}

void QuellhafenApp::perform(MenuAction action) {
    switch (action) {
    case MenuAction::about:
        showAbout();
        break;
    case MenuAction::refresh:
        // Goes to the page, not to the core: the page hears of the menu choice and sends its own
        // request.
        sendEvent("manual_sync", "true");
        break;
    case MenuAction::accounts:
        sendEvent("show_accounts", "true");
        break;
    default:
        break;
    }
}

void QuellhafenApp::showAbout() {
    platform_.showAlert(
        {aboutMessage(info_.shortVersion), aboutInformative(platform_.facts().here), "OK", false});
}

} // namespace qh::shell
