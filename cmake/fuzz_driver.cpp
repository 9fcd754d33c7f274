// Runs a fuzz entry point over every file of a seed corpus, so the corpus is exercised by every
// ordinary test run. Exits non-zero when the folder is missing or empty.
//   DRIVER CORPUS_DIR                     every seed once
//   DRIVER -max_total_time=SECONDS CORPUS_DIR
//                                         then mutations of the seeds (bit flips, byte changes, cuts,
//                                         inserted runs, seeds spliced) until the time is up: the
//                                         bounded loop CI runs under the sanitizer build where a
//                                         libFuzzer build is not made
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

std::vector<uint8_t> mutate(const std::vector<std::vector<uint8_t>>& seeds, std::mt19937_64& rng) {
    std::vector<uint8_t> b = seeds[rng() % seeds.size()];
    const int steps = 1 + static_cast<int>(rng() % 8);
    for (int s = 0; s < steps; ++s) {
        switch (rng() % 6) {
            case 0:  // flip a bit
                if (!b.empty()) b[rng() % b.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
                break;
            case 1: {  // an interesting byte
                static const uint8_t values[] = {0, 1, 2, 0x7F, 0x80, 0xFF, 0x10, 0x20, 0x40};
                if (!b.empty()) b[rng() % b.size()] = values[rng() % sizeof values];
                break;
            }
            case 2:  // cut
                if (!b.empty()) b.resize(rng() % b.size());
                break;
            case 3: {  // insert a run
                const size_t at = b.empty() ? 0 : rng() % b.size();
                b.insert(b.begin() + static_cast<std::ptrdiff_t>(at), 1 + rng() % 16, static_cast<uint8_t>(rng()));
                break;
            }
            case 4: {  // a 32-bit field set to an edge value
                static const uint32_t values[] = {0, 1, 0xFFFFFFFFu, 0x7FFFFFFFu, 0x80000000u, 16384, 16385, 65536};
                if (b.size() >= 4) {
                    const uint32_t v = values[rng() % (sizeof values / sizeof values[0])];
                    std::memcpy(b.data() + rng() % (b.size() - 3), &v, 4);
                }
                break;
            }
            default: {  // splice another seed's tail
                const std::vector<uint8_t>& o = seeds[rng() % seeds.size()];
                if (!b.empty() && !o.empty()) {
                    b.resize(rng() % b.size());
                    const size_t from = rng() % o.size();
                    b.insert(b.end(), o.begin() + static_cast<std::ptrdiff_t>(from), o.end());
                }
                break;
            }
        }
        if (b.size() > (1u << 20)) b.resize(1u << 20);
    }
    return b;
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = 0;
    const char* dir = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "-max_total_time=", 16) == 0) seconds = std::atof(argv[i] + 16);
        else if (!dir) dir = argv[i];
    }
    if (!dir) {
        std::fprintf(stderr, "usage: %s [-max_total_time=SECONDS] CORPUS_DIR\n", argv[0]);
        return 2;
    }
    std::vector<std::vector<uint8_t>> seeds;
    std::error_code ec;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir, ec)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
        seeds.push_back(std::move(bytes));
    }
    if (ec || seeds.empty()) {
        std::fprintf(stderr, "no seeds in %s\n", dir);
        return 1;
    }
    std::printf("%zu seeds passed\n", seeds.size());
    if (seconds > 0) {
        std::mt19937_64 rng(0x5EED);
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        size_t runs = 0;
        while (std::chrono::steady_clock::now() < end) {
            const std::vector<uint8_t> b = mutate(seeds, rng);
            LLVMFuzzerTestOneInput(b.data(), b.size());
            ++runs;
        }
        std::printf("%zu mutations passed in %.0f s\n", runs, seconds);
    }
    return 0;
}
