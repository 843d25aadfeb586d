// Helper for test_restart: records how it was started, then restarts itself
// once through restart_process.
#include <cstdio>
#include <fstream>
#include <string>
#include <unistd.h>

#include "platform/restart.h"

int main(int argc, char* argv[])
{
    if (argc < 2)
        return 2;
    const std::string record = argv[1];

    char cwd[4096] = {};
    char exe[4096] = {};
    if (::getcwd(cwd, sizeof cwd) == nullptr || ::readlink("/proc/self/exe", exe, sizeof exe - 1) < 0)
        return 4;
    // The name that ps and task lists show.
    std::string name;
    std::getline(std::ifstream("/proc/self/comm"), name);
    {
        std::ofstream out(record, std::ios::app);
        out << ::getpid() << '|' << name << '|' << exe << '|' << cwd;
        for (int i = 0; i < argc; ++i)
            out << '|' << argv[i];
        out << '\n';
    }

    int runs = 0;
    std::ifstream in(record);
    for (std::string line; std::getline(in, line);)
        ++runs;
    if (runs > 1)
        return 0;

    // Left in the buffer on purpose: the restart must not lose it.
    std::printf("first run;");
    const auto error = quillow::restart_process();
    std::fprintf(stderr, "restart failed: %s\n", error.message().c_str());
    return 3;
}
