// Runs a fuzz target's LLVMFuzzerTestOneInput over files and directories of inputs, for
// builds without libFuzzer: the corpus and the regression inputs then run under CTest anyway.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

// Maps command-line arguments to calls of the fuzz entry point, one call per file. main() takes a
// regular file as it is and searches a directory recursively, and replay() loads the bytes and
// passes them on. An unreadable file or an unknown argument ends the run at once with exit code 1.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size);
// Weak, so a target that defines no initializer still links; the address is then null, which is
// why main() tests it before the call.
extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) __attribute__((weak));

namespace {

bool replay(const std::filesystem::path &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "replay: cannot read %s\n", path.c_str());
        return false;
    }
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
    // A heap block of the exact size, as libFuzzer passes it.
    std::unique_ptr<std::uint8_t[]> input(new std::uint8_t[bytes.size()]);
    std::copy(bytes.begin(), bytes.end(), input.get());
    LLVMFuzzerTestOneInput(input.get(), bytes.size());
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    if (LLVMFuzzerInitialize)
        LLVMFuzzerInitialize(&argc, &argv);
    int count = 0;
    for (int i = 1; i < argc; ++i) {
        std::error_code error;
        const std::filesystem::path arg(argv[i]);
        if (std::filesystem::is_directory(arg, error)) {
            std::vector<std::filesystem::path> files;
            for (const auto &entry : std::filesystem::recursive_directory_iterator(arg)) {
                if (entry.is_regular_file())
                    files.push_back(entry.path());
            }
            // Directory iteration has no specified order; sorting makes runs over the same files
            // go in the same order.
            std::sort(files.begin(), files.end());
            for (const auto &file : files) {
                if (!replay(file))
                    return 1;
                ++count;
            }
        } else if (std::filesystem::is_regular_file(arg, error)) {
            if (!replay(arg))
                return 1;
            ++count;
        } else {
            std::fprintf(stderr, "replay: no such file or directory: %s\n", argv[i]);
            return 1;
        }
    }
    std::printf("replay: %d inputs ran\n", count);
    // A run that found no input fails, so an empty corpus directory or a missing argument does not
    // pass as a success.
    return count > 0 ? 0 : 1;
}
