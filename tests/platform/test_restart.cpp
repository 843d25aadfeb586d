/*
 * Starts the probe through fork and exec, with its standard output on a pipe, then compares the
 * two lines it appended to the record file. The pipe shows whether buffered output survived the
 * restart, and the exit status shows that the second run ended normally.
 */
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

// The probe records its pid, name, executable, working directory and
// arguments on each run and restarts itself once: both runs must match line
// for line.
TEST(Restart, ReplacesTheProcessWithTheSameExecutableArgumentsAndFolder)
{
    const auto folder =
        fs::temp_directory_path() / ("quillow-restart-" + std::to_string(std::random_device{}()));
    fs::create_directories(folder);
    const auto record = (folder / "runs.txt").string();

    // The first argument differs from the executable's path, so a restart that relied on argv[0]
    // to find the program would fail. The others would show splitting at spaces or damage to UTF-8
    // bytes.
    std::vector<std::string> arguments = {"not-the-path", record, "two words", "caf\xC3\xA9", "", "--flag"};
    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::close(out[0]);
        ::close(out[1]);
        if (::chdir(folder.c_str()) != 0)
            ::_exit(5);
        ::execv(RESTART_PROBE, argv.data());
        ::_exit(6);
    }
    ::close(out[1]);
    std::string output;
    char buffer[256];
    // Ends at end of file, which comes only once every write end is closed, the parent's own copy
    // included.
    for (ssize_t count; (count = ::read(out[0], buffer, sizeof buffer)) > 0;)
        output.append(buffer, static_cast<std::size_t>(count));
    ::close(out[0]);
    int status = 0;
    ::waitpid(child, &status, 0);

    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(output, "first run;");

    std::ifstream in(record);
    std::vector<std::string> runs;
    for (std::string line; std::getline(in, line);)
        runs.push_back(line);
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0], runs[1]);
    const std::string expected_tail =
        "|" + fs::canonical(folder).string() + "|not-the-path|" + record + "|two words|caf\xC3\xA9||--flag";
    // Exec keeps the process id, so both runs must report the pid that fork returned.
    EXPECT_EQ(runs[0], std::to_string(child) + "|restart_probe|" + fs::canonical(RESTART_PROBE).string() +
                           expected_tail);

    fs::remove_all(folder);
}
