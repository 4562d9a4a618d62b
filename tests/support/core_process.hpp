#pragma once
// Runs the built QuellhafenCore as a child process with pipes, for tests that
// play the shell's part: write request lines, read reply and event lines.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace qh::testing {

class CoreProcess {
  public:
    // Starts the core with `args` (without program name).
    explicit CoreProcess(const std::vector<std::string>& args);
    // Starts the core with --state <stateFile> --apple /nonexistent/apple-mail.js.
    static CoreProcess withState(const std::filesystem::path& stateFile);
    ~CoreProcess();
    CoreProcess(const CoreProcess&) = delete;
    CoreProcess(CoreProcess&& other) noexcept;

    void send(const std::string& line); // a line feed is added
    void sendRaw(const std::string& bytes);
    void closeInput();
    // Closes the reading end of the core's standard output.
    void closeOutput();

    // The next line of standard output, or nullopt at end of output / time-out.
    std::optional<std::string> readLine(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // The next line parsed as JSON (fails the test when there is none).
    nlohmann::json readJson(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Reads lines until one has "id" == id; other lines are kept in `skipped`.
    nlohmann::json readReply(std::uint64_t id, std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Sends {"id":id,"action":action[,"args":args]} and reads its reply.
    nlohmann::json request(std::uint64_t id, const std::string& action,
                           const std::optional<nlohmann::json>& args = std::nullopt);

    // Waits for the exit; returns the exit status, or 128+signal.
    int wait(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    std::string standardError();
    // The child's process id.
    int pid() const { return pid_; }

    std::vector<std::string> skipped;

  private:
    CoreProcess() = default;
    int pid_ = -1;
    int in_ = -1, out_ = -1, err_ = -1;
    std::string buffer_;
    int status_ = -1;
};

// A fresh private temporary directory, removed with the object.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

  private:
    std::filesystem::path path_;
};

std::string readFile(const std::filesystem::path& path);
void writeFile(const std::filesystem::path& path, const std::string& content);

} // namespace qh::testing
