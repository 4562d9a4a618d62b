// QuellhafenCore: the child process that the native shell starts.
#include <string>
#include <vector>

#include "core/frame/startup.hpp"

int main(int argc, char** argv) {
    qh::runCore("QuellhafenCore", std::vector<std::string>(argv + 1, argv + argc));
}
