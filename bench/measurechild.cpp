// bench_measure OUTFILE PROGRAM [ARGS...]
//
// Runs PROGRAM with its standard output in OUTFILE (/dev/null: dropped) and prints
// "<wall s> <cpu s> <peak RSS KiB> <exit code>". Linux counts the memory of the process that
// calls exec into the new program's ru_maxrss, so the benchmarks, which are large, start their
// children through this small one.
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

double seconds(const timeval &t)
{
    return double(t.tv_sec) + double(t.tv_usec) / 1e6;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s OUTFILE PROGRAM [ARGS...]\n", argv[0]);
        return 2;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(
        &actions, STDOUT_FILENO, argv[1], O_WRONLY | O_CREAT | O_TRUNC, 0644);

    const auto start = std::chrono::steady_clock::now();
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, argv[2], &actions, nullptr, argv + 2, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        std::fprintf(stderr, "%s: cannot start %s: %s\n", argv[0], argv[2], std::strerror(spawned));
        return 1;
    }
    int status = 0;
    rusage usage {};
    pid_t reaped;
    do {
        reaped = wait4(pid, &status, 0, &usage);
    } while (reaped < 0 && errno == EINTR);
    const double wall
        = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (reaped != pid) {
        std::fprintf(stderr, "%s: wait4: %s\n", argv[0], std::strerror(errno));
        return 1;
    }
    std::printf("%.6f %.6f %ld %d\n", wall, seconds(usage.ru_utime) + seconds(usage.ru_stime),
        usage.ru_maxrss, WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    return 0;
}
