#pragma once
// Peers of the protocol tests as child processes: started with pipes, their
// output read line by line with a bound, stopped by their own process id.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qh::testing {

class ChildProcess {
  public:
    // Starts `argv[0]` (a path) with the rest as arguments.
    explicit ChildProcess(const std::vector<std::string>& argv,
                          const std::vector<std::string>& extraEnv = {});
    ~ChildProcess(); // terminates the child if it still runs
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // The next line of standard output; nullopt at its end or after `limit`.
    std::optional<std::string> readLine(std::chrono::milliseconds limit = std::chrono::seconds(30));
    // Waits for the exit: the status, 128+signal, or -1 after `limit`.
    int wait(std::chrono::milliseconds limit = std::chrono::seconds(30));
    // Sends SIGTERM and waits for the exit.
    void stop();
    bool running();
    std::string standardError(); // read after the exit
    int pid() const { return pid_; }

  private:
    int pid_ = -1;
    int out_ = -1, err_ = -1;
    std::string buffer_;
    std::string errText_;
    int status_ = -1;
};

// The folder of the test scripts.
std::filesystem::path scriptDir();

} // namespace qh::testing
