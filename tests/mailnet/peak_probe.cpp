// Runs one Read of the inbox reader against a server and prints its outcome
// and the peak resident memory of this process (VmHWM), so that a test can
// check what a hostile server costs the reader. The connection may live ten
// minutes instead of 45 seconds, so that a flood is read to its end even on a
// slow sanitizer build: memory is what is measured here, not time.
// Usage: mailnet_peak_probe CA_PEM ADDR VALIDITY UID
// Prints one line: "<ok or code> <messages> <limited> <more> <cursor uid> <VmHWM in KiB>".

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "core/mailnet/inbox.hpp"

namespace {

long peakKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with("VmHWM:")) return std::atol(line.c_str() + 6);
    return -1;
}

} // namespace

int main(int argc, char** argv) {
    using namespace qh;
    if (argc != 5) {
        std::fprintf(stderr, "usage: mailnet_peak_probe CA_PEM ADDR VALIDITY UID\n");
        return 2;
    }
    auto roots = TrustRoots::fromPemFile(argv[1]);
    auto patterns = compileMailnetPatterns();
    if (!roots || !patterns) return 2;
    const GMX gmx(*patterns, {"localhost", argv[2]}, {}, {}, *roots,
                  ConnectionLimits{std::chrono::seconds(9), std::chrono::minutes(10)});
    const Cursor cursor{static_cast<std::uint32_t>(std::strtoul(argv[3], nullptr, 10)),
                        static_cast<std::uint32_t>(std::strtoul(argv[4], nullptr, 10))};
    auto batch = gmx.Read(CancelToken(), "anna", "geheim", cursor, Instant::fromUnix(1717400000));
    if (!batch) {
        std::printf("%s 0 0 0 0 %ld\n", batch.error().replyCode().c_str(), peakKiB());
        return 0;
    }
    std::printf("ok %zu %d %d %u %ld\n", batch->messages.size(), batch->limited ? 1 : 0, batch->more ? 1 : 0,
                batch->cursor.uid, peakKiB());
    return 0;
}
