/*
 * Parses the command line against one table, kOptions, which also feeds the usage text, so an
 * option added there is both accepted and listed. parseOptions walks the arguments left to right
 * and returns at the first help request or error; launchedByShell judges the resulting paths.
 */
#include "core/frame/internal/options.hpp"

#include <array>
#include <optional>
#include <string_view>

namespace qh {

namespace {

struct OptionSpec {
    std::string_view name;
    std::string_view help;
    // The member of CoreOptions that receives the value, so parsing needs no branch per option.
    std::string CoreOptions::*field;
};

const std::array<OptionSpec, 2> kOptions{{
    {"apple", "Bundled Apple Mail integration", &CoreOptions::apple},
    {"state", "Private local state path", &CoreOptions::state},
}};

} // namespace

OptionParse parseOptions(const std::vector<std::string>& args) {
    OptionParse result;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string_view arg = args[i];
        // A lone - also ends the options, as does an empty argument.
        if (arg.size() < 2 || arg[0] != '-') break;
        std::size_t dashes = arg[1] == '-' ? 2 : 1;
        if (dashes == 2 && arg.size() == 2) break; // "--" ends the options
        std::string_view body = arg.substr(dashes);
        // Refuses ---state and -=x, where no name follows the dashes.
        if (body.empty() || body[0] == '-' || body[0] == '=') {
            result.outcome = OptionParse::Outcome::Malformed;
            result.message = "bad flag syntax: " + std::string(arg);
            return result;
        }
        std::string_view name = body;
        std::optional<std::string_view> value;
        // Only the first = splits: -state=/a=b gives the name state and the value /a=b.
        if (const auto eq = body.find('='); eq != std::string_view::npos) {
            name = body.substr(0, eq);
            value = body.substr(eq + 1);
        }
        if (name == "h" || name == "help") {
            result.outcome = OptionParse::Outcome::Help;
            return result;
        }
        const OptionSpec* spec = nullptr;
        for (const auto& o : kOptions)
            if (o.name == name) spec = &o;
        if (spec == nullptr) {
            result.outcome = OptionParse::Outcome::Malformed;
            result.message = "flag provided but not defined: -" + std::string(name);
            return result;
        }
        // -state= has a value, the empty one, so it does not take the next argument.
        if (!value) {
            if (i + 1 >= args.size()) {
                result.outcome = OptionParse::Outcome::Malformed;
                result.message = "flag needs an argument: -" + std::string(name);
                return result;
            }
            // Taken as it is, even with a leading dash; the increment keeps the loop from reading
            // it again as an option.
            value = args[++i];
        }
        result.options.*(spec->field) = std::string(*value);
    }
    return result;
}

std::string usageText(const std::string& program) {
    std::string text = "Usage of " + program + ":\n";
    for (const auto& o : kOptions) {
        text += "  -";
        text += o.name;
        text += " string\n    \t";
        text += o.help;
        text += '\n';
    }
    return text;
}

bool launchedByShell(const CoreOptions& options) {
    return !options.state.empty() && options.state[0] == '/' && !options.apple.empty() &&
           options.apple[0] == '/';
}

} // namespace qh
