// Feeds bytes to the core's standard input side: the request line reader
// splits them into lines, and each line is decoded as a request, and its
// arguments as the dispatch decodes them.
//
// Checks that the lines are the input cut at each line feed (a carriage
// return at a line's end dropped, a last line without line feed kept), that every
// decoded text is valid UTF-8, and that refused arguments are "bad_request".

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#include "core/base/codes.hpp"
#include "core/base/utf8.hpp"
#include "core/frame/internal/arguments.hpp"
#include "core/frame/internal/request.hpp"
#include "core/frame/internal/serve.hpp"

namespace {

void checkText(std::string_view text) {
    if (!qh::utf8::isValid(text)) std::abort();
}

template <class T> void checkRefusal(const qh::Result<T>& result) {
    if (!result && result.error().replyCode() != qh::codes::kBadRequest) std::abort();
}

void decode(std::string_view line) {
    const auto request = qh::decodeRequest(line);
    if (!request) return;
    checkText(request->action);
    checkText(request->vaultResult.secret);
    const auto arguments = qh::decodeArguments(request->args);
    checkRefusal(arguments);
    if (arguments) {
        for (std::string_view text : {arguments->id, arguments->email, arguments->password, arguments->token,
                                      arguments->code, arguments->area, arguments->sender})
            checkText(text);
        for (const auto& path : arguments->paths)
            checkText(path);
        if (arguments->ids)
            for (const auto& id : *arguments->ids)
                checkText(id);
    }
    const auto options = qh::decodeIMAPOptions(request->args);
    checkRefusal(options);
    if (options)
        for (std::string_view text :
             {options->email, options->username, options->server, options->preset, options->password})
            checkText(text);
}

// The lines of `text` as the reader's rules cut them.
std::vector<std::string> referenceLines(std::string_view text) {
    std::vector<std::string> lines;
    while (!text.empty()) {
        const std::size_t lf = text.find('\n');
        std::string_view line = text.substr(0, lf);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.emplace_back(line);
        text.remove_prefix(lf == std::string_view::npos ? text.size() : lf + 1);
    }
    return lines;
}

// A descriptor that reads `text` and then ends.
int inputFile(std::string_view text) {
    const int fd = ::memfd_create("request-fuzz", MFD_CLOEXEC);
    if (fd < 0) std::abort();
    for (std::string_view rest = text; !rest.empty();) {
        const ssize_t n = ::write(fd, rest.data(), rest.size());
        if (n <= 0) std::abort();
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
    if (::lseek(fd, 0, SEEK_SET) != 0) std::abort();
    return fd;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    // Below the line limit, so that the reader's cut is the plain one.
    if (text.size() >= qh::kMaxLineBytes) text = text.substr(0, qh::kMaxLineBytes - 1);
    const int fd = inputFile(text);
    qh::RequestLineReader reader(fd);
    std::vector<std::string> lines;
    std::string line;
    qh::RequestLineReader::Status status;
    while ((status = reader.next(line)) == qh::RequestLineReader::Status::Line) {
        decode(line);
        lines.push_back(line);
    }
    ::close(fd);
    if (status != qh::RequestLineReader::Status::End || lines != referenceLines(text)) std::abort();
    return 0;
}
