#include "core/frame/dispatch.hpp"

#include <array>

#include "core/base/codes.hpp"
#include "core/frame/arguments.hpp"

namespace qh {

namespace {

struct Call {
    const CancelToken& token;
    Engine& engine;
    const Arguments& args;
    const std::optional<json::Value>& rawArgs;
};

using Operation = Result<std::string> (*)(const Call&);

template <class T> std::string encode(const T& value) {
    JsonWriter w;
    writeJson(w, value);
    return w.take();
}

Result<std::string> state(const Call& c) {
    return encode(c.engine.snapshot());
}

Result<std::string> noData(Status st) {
    if (!st) return fail(st.error());
    return std::string("null");
}

Result<std::string> area(const Call& c) {
    return noData(c.engine.updateRecord(c.token, c.args.id, "area", c.args.area, c.args.value));
}

Result<std::string> fileImport(const Call& c) {
    auto result = c.engine.importPaths(c.token, c.args.paths);
    if (!result) return fail(result.error());
    return encode(*result);
}

Result<std::string> mark(const Call& c) {
    return noData(c.engine.updateRecord(c.token, c.args.id, "mark", c.args.area, c.args.value));
}

struct Action {
    std::string_view name;
    Operation run;
};

constexpr std::array kActions{
    Action{"state", &state},
    Action{"area", &area},
    Action{"mark", &mark},
    Action{"file_import", &fileImport},
};

} // namespace

Result<std::string> handleRequest(const CancelToken& token, Engine& engine, std::string_view action,
                                  const std::optional<json::Value>& args) {
    auto decoded = decodeArguments(args);
    if (!decoded) return fail(decoded.error());
    for (const Action& a : kActions)
        if (a.name == action) return a.run(Call{token, engine, *decoded, args});
    return fail(codes::kBadRequest);
}

} // namespace qh
