// What examining a tree's files costs at the least on a slow mount: N threads lstat the paths
// of a list (one a line, below ROOT), each taking the next path not yet taken. No listing and no
// reads: the floor a walk that must also list each folder is held against.
//
//   lstat_threads [--threads N] ROOT LIST
//
// Prints the files examined and the failures; exits 1 if any failed.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

int main(int argc, char** argv) {
    unsigned threads = 8;
    int at = 1;
    if (at + 1 < argc && std::strcmp(argv[at], "--threads") == 0) {
        threads = static_cast<unsigned>(std::strtoul(argv[at + 1], nullptr, 10));
        at += 2;
    }
    if (argc - at != 2 || threads == 0) {
        std::fputs("usage: lstat_threads [--threads N] ROOT LIST\n", stderr);
        return 2;
    }
    const std::string root = argv[at];
    std::vector<std::string> paths;
    std::ifstream list(argv[at + 1]);
    for (std::string line; std::getline(list, line);)
        if (!line.empty()) paths.push_back(root + '/' + line);

    std::atomic<size_t> next{0};
    std::atomic<size_t> failed{0};
    std::vector<std::thread> workers;
    for (unsigned t = 0; t < threads; ++t)
        workers.emplace_back([&] {
            struct stat st {};
            for (size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < paths.size();)
                if (::lstat(paths[i].c_str(), &st) != 0) failed.fetch_add(1);
        });
    for (auto& w : workers) w.join();
    std::printf("%zu examined, %zu failed\n", paths.size(), failed.load());
    return failed.load() == 0 ? 0 : 1;
}
