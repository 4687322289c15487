// Platform file (Linux, glibc). Preloaded into quorbel-upload by a test: when the program
// opens a name again while a handle it opened on that name is still open, and a file of the
// same name with ".next" added exists, that file is first renamed over the name, as another
// program saving over the photo between the two opens would do.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>

namespace {

std::mutex g_mutex;
std::map<int, std::string> g_open; // handles on names that have a ".next"

std::string nextOf(const char *path)
{
    return std::string(path) + ".next";
}

bool hasNext(const char *path)
{
    struct stat st;
    return path && ::stat(nextOf(path).c_str(), &st) == 0;
}

void beforeOpen(const char *path)
{
    if (!hasNext(path))
        return;
    std::lock_guard<std::mutex> lock(g_mutex);
    for (const auto &handle : g_open) {
        if (handle.second == path) {
            std::rename(nextOf(path).c_str(), path);
            return;
        }
    }
}

int afterOpen(int fd, const char *path)
{
    if (fd >= 0 && hasNext(path)) {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_open[fd] = path;
    }
    return fd;
}

template<typename F> F real(const char *name)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

mode_t modeOf(int flags, va_list args)
{
    return (flags & (O_CREAT | O_TMPFILE)) ? mode_t(va_arg(args, int)) : 0;
}

using Open = int (*)(const char *, int, ...);
using OpenAt = int (*)(int, const char *, int, ...);

} // namespace

extern "C" {

int open(const char *path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const mode_t mode = modeOf(flags, args);
    va_end(args);
    beforeOpen(path);
    static const Open next = real<Open>("open");
    return afterOpen(next(path, flags, mode), path);
}

int open64(const char *path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const mode_t mode = modeOf(flags, args);
    va_end(args);
    beforeOpen(path);
    static const Open next = real<Open>("open64");
    return afterOpen(next(path, flags, mode), path);
}

int openat(int dir, const char *path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const mode_t mode = modeOf(flags, args);
    va_end(args);
    beforeOpen(path);
    static const OpenAt next = real<OpenAt>("openat");
    return afterOpen(next(dir, path, flags, mode), path);
}

int openat64(int dir, const char *path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const mode_t mode = modeOf(flags, args);
    va_end(args);
    beforeOpen(path);
    static const OpenAt next = real<OpenAt>("openat64");
    return afterOpen(next(dir, path, flags, mode), path);
}

int close(int fd)
{
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_open.erase(fd);
    }
    static const auto next = real<int (*)(int)>("close");
    return next(fd);
}

} // extern "C"
