#include "shell/gtk/content_rules.hpp"

#include "core/base/json_writer.hpp"

namespace qh::shell::gtk {

namespace {

// The URL as a literal prefix in the content blockers' regular expressions.
std::string literalPrefix(std::string_view url) {
    std::string out = "^";
    for (char c : url) {
        if (std::string_view(".*+?^$|()[]{}\\").find(c) != std::string_view::npos) out += '\\';
        out += c;
    }
    return out;
}

} // namespace

std::string folderOnlyRules(std::string_view folderURL) {
    JsonWriter w;
    w.beginArray();
    w.beginObject().key("trigger").beginObject().member("url-filter", ".*").endObject();
    w.key("action").beginObject().member("type", "block").endObject().endObject();
    w.beginObject().key("trigger").beginObject().member("url-filter",
                                                        std::string_view(literalPrefix(folderURL)));
    w.member("url-filter-is-case-sensitive", true).endObject();
    w.key("action").beginObject().member("type", "ignore-previous-rules").endObject().endObject();
    // Last, so the folder cannot let it through: nothing loads in a child
    // frame, not even the page file.
    w.beginObject().key("trigger").beginObject().member("url-filter", ".*");
    w.key("load-context").beginArray().string("child-frame").endArray().endObject();
    w.key("action").beginObject().member("type", "block").endObject().endObject();
    w.endArray();
    return w.take();
}

} // namespace qh::shell::gtk
