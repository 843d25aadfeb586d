/*
 * Starts the command line program in a forked child and hands back what it left behind. Each
 * starter wires the child's standard streams first and then calls exec_cli, which sets user,
 * folder and environment before it replaces the process. The two functions that run the program to
 * its end capture output in temporary files, wait, read the files and delete them. The two that
 * return a process id leave the waiting to the caller.
 */
#include "run_program.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <grp.h>
#include <pwd.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace quillow::cli::testing {

namespace {

// Runs in the child and never returns: a failed step leaves by _exit, so the test runner's copied
// exit handlers and stream buffers are not run a second time.
[[noreturn]] void exec_cli(const Launch& launch)
{
    if (launch.unprivileged && geteuid() == 0) {
        const passwd* nobody = getpwnam("nobody");
        // The groups go first and the user last, since after setuid the process no longer has the
        // right to change its groups.
        if (nobody == nullptr || setgroups(0, nullptr) != 0 || setgid(nobody->pw_gid) != 0 ||
            setuid(nobody->pw_uid) != 0) {
            _exit(NOT_STARTED);
        }
    }
    if (!launch.cwd.empty() && chdir(launch.cwd.c_str()) != 0) {
        _exit(126);
    }
    // The journal's key lives in the state folder: never the user's own in
    // a test that names none.
    setenv("XDG_STATE_HOME", "/tmp/quillow-test-state", 0);
    // The 1 overwrites, so an entry of the launch replaces both the inherited value and the
    // default set above.
    for (const auto& [name, value] : launch.env) {
        setenv(name.c_str(), value.c_str(), 1);
    }
    std::vector<char*> argv;
    std::string program = QUILLOW_CLI;
    argv.push_back(program.data());
    std::vector<std::string> args = launch.args;
    for (std::string& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(NOT_STARTED);
}

std::string slurp(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace

Finished run_cli(const Launch& launch)
{
    // mkstemp writes the real name over the X's, so the array names the file later on. A file,
    // unlike a pipe, takes output of any length without the parent reading along.
    char out_name[] = "/tmp/quillow-cli-out-XXXXXX";
    char err_name[] = "/tmp/quillow-cli-err-XXXXXX";
    const int out = mkstemp(out_name);
    const int err = mkstemp(err_name);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out, STDOUT_FILENO);
        dup2(err, STDERR_FILENO);
        const int null = open("/dev/null", O_RDONLY);
        dup2(null, STDIN_FILENO);
        exec_cli(launch);
    }
    close(out);
    close(err);
    int status = 0;
    // A signal that reaches the test runner can interrupt the wait, which is then simply taken up
    // again.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    Finished finished;
    finished.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    finished.out = slurp(out_name);
    finished.err = slurp(err_name);
    unlink(out_name);
    unlink(err_name);
    return finished;
}

Finished run_cli_output_closed(const Launch& launch)
{
    int fds[2];
    if (pipe(fds) != 0) {
        return {};
    }
    // No reader from the start: every write to the pipe fails.
    close(fds[0]);
    char err_name[] = "/tmp/quillow-cli-err-XXXXXX";
    const int err = mkstemp(err_name);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], STDOUT_FILENO);
        dup2(err, STDERR_FILENO);
        const int null = open("/dev/null", O_RDONLY);
        dup2(null, STDIN_FILENO);
        // The test's own runner may ignore the signal; the program must not
        // count on it.
        signal(SIGPIPE, SIG_DFL);
        exec_cli(launch);
    }
    close(fds[1]);
    close(err);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    Finished finished;
    finished.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    finished.err = slurp(err_name);
    unlink(err_name);
    return finished;
}

// The parent keeps the read end open without reading: the child then blocks on a full pipe, where
// a closed one would make its writes fail. The caller closes that end and waits for the process.
pid_t start_cli_stalled(const Launch& launch, int* pipe_read_end)
{
    int fds[2];
    if (pipe(fds) != 0) {
        return -1;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        dup2(fds[1], STDOUT_FILENO);
        const int null = open("/dev/null", O_RDWR);
        dup2(null, STDERR_FILENO);
        dup2(null, STDIN_FILENO);
        exec_cli(launch);
    }
    close(fds[1]);
    *pipe_read_end = fds[0];
    return pid;
}

pid_t start_cli(const Launch& launch)
{
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_RDWR);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        dup2(null, STDIN_FILENO);
        exec_cli(launch);
    }
    return pid;
}

std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    // A final line break adds no empty line, while empty lines inside count: "a\n\nb\n" gives "a",
    // "" and "b".
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

} // namespace quillow::cli::testing
