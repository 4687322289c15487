#ifndef FUZZCHECK_H
#define FUZZCHECK_H

// The invariant check the fuzz targets share. A failed one names itself and aborts, which
// libFuzzer (saving the input) and the replayer under CTest both report as a crash.

#include <cstdio>
#include <cstdlib>

#ifndef QUORBEL_FUZZ_TARGET
#error "QUORBEL_FUZZ_TARGET must name the fuzz target (set by tests/fuzz/CMakeLists.txt)"
#endif

namespace FuzzCheck {

// Run just before the abort, e.g. to leave a scratch folder for the one libFuzzer saves in.
inline void (*&beforeAbort())()
{
    static void (*hook)() = nullptr;
    return hook;
}

[[noreturn]] inline void violated(const char *what)
{
    if (beforeAbort())
        beforeAbort()();
    std::fprintf(stderr, "%s: invariant violated: %s\n", QUORBEL_FUZZ_TARGET, what);
    std::fflush(stderr);
    std::abort();
}

} // namespace FuzzCheck

#define CHECK(cond)                                                                                \
    do {                                                                                           \
        if (!(cond))                                                                               \
            FuzzCheck::violated(#cond);                                                            \
    } while (0)

#endif // FUZZCHECK_H
