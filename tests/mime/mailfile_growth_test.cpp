// An import reads a file only as far as the size it counted: a mailbox that
// another program appends to while it is being imported gives the messages it
// held when its size was taken, and the import's byte total stays true.

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#ifdef __linux__
#include <poll.h>
#include <sys/inotify.h>
#endif

#include "core/mime/mailfile.hpp"

namespace qh {
namespace {

namespace fs = std::filesystem;

std::string mboxMessage(const std::string& subject, std::size_t bodyBytes) {
    std::string m = "From sender@example.org Mon Jan  5 10:00:00 2026\n"
                    "From: sender@example.org\nSubject: " +
                    subject + "\nDate: Mon, 5 Jan 2026 10:00:00 +0100\n\n";
    for (std::size_t line = 0; line * 64 < bodyBytes; ++line)
        m += std::string(63, 'x') + '\n';
    return m + '\n';
}

#ifdef __linux__

TEST(ImportFiles, MailboxGrowingDuringTheImportGivesWhatItHeldWhenCounted) {
    char pattern[] = "/tmp/qh-growth-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const fs::path dir = pattern;
    const std::string path = (dir / "growing.mbox").string();
    constexpr int kHeld = 300, kAppended = 80; // both together stay under the 400-message limit
    {
        std::ofstream out(path, std::ios::binary);
        for (int i = 0; i < kHeld; ++i)
            out << mboxMessage("held " + std::to_string(i), 20'000);
    }

    // The size is taken before the file is opened: once the import opens it,
    // another writer appends whole messages, while the import still reads the
    // first ones.
    const int watch = ::inotify_init1(IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, path.c_str(), IN_OPEN), 0);
    std::atomic<bool> appended{false};
    std::thread writer([&] {
        pollfd p{watch, POLLIN, 0};
        if (::poll(&p, 1, 10'000) != 1) return;
        std::ofstream out(path, std::ios::binary | std::ios::app);
        for (int i = 0; i < kAppended; ++i)
            out << mboxMessage("appended " + std::to_string(i), 20'000);
        appended = true;
    });

    const FileImport result = importFiles({path});
    writer.join();
    ::close(watch);

    EXPECT_TRUE(appended.load());
    EXPECT_EQ(result.skipped, 0);
    ASSERT_EQ(result.messages.size(), static_cast<std::size_t>(kHeld));
    for (const Message& m : result.messages)
        EXPECT_TRUE(m.subject.starts_with("held ")) << m.subject;
    EXPECT_EQ(result.messages.back().subject, "held " + std::to_string(kHeld - 1));

    // Imported again, the file gives all it holds now.
    EXPECT_EQ(importFiles({path}).messages.size(), static_cast<std::size_t>(kHeld + kAppended));
    fs::remove_all(dir);
}

#endif

} // namespace
} // namespace qh
