// orvane-testkernel [--size BYTES] INPUT OUTPUT
// Pads the bare test kernel to BYTES (suffix K or M allowed; default: no padding) and
// stamps its size and CRC32, which the kernel checks when it runs.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/kernel/padding.hpp"

namespace {

const char usage_text[] = "usage: orvane-testkernel [--size BYTES[K|M]] INPUT OUTPUT\n";

int usage() {
    std::fputs(usage_text, stderr);
    return 2;
}

// Base 0 makes strtoull accept decimal, 0x hex and leading-0 octal. A suffix scales the value, so
// "64K" gives 64 << 10 = 65536, and it must be the last character: "12x" and "4KB" are refused.
// `size` is written only on success.
bool parse_size(const char* text, size_t& size) {
    char* end = nullptr;
    unsigned long long value = std::strtoull(text, &end, 0);
    if (end == text) return false;
    if (*end == 'K' || *end == 'k') value <<= 10, ++end;
    else if (*end == 'M' || *end == 'm') value <<= 20, ++end;
    if (*end != '\0') return false;
    size = static_cast<size_t>(value);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(usage_text, stdout);
        return 0;
    }
    size_t size = 0;
    int arg = 1;
    // The option is recognised only as the first argument; whatever follows must then be exactly
    // the two paths.
    if (arg < argc && std::strcmp(argv[arg], "--size") == 0) {
        if (arg + 1 >= argc || !parse_size(argv[arg + 1], size)) return usage();
        arg += 2;
    }
    if (argc - arg != 2) return usage();
    const char* input_path = argv[arg];
    const char* output_path = argv[arg + 1];

    std::ifstream input(input_path, std::ios::binary);
    if (!input) {
        std::fprintf(stderr, "orvane-testkernel: cannot read %s\n", input_path);
        return 1;
    }
    std::vector<uint8_t> kernel((std::istreambuf_iterator<char>(input)), std::istreambuf_iterator<char>());

    std::string error;
    // Padding has to come before stamping, because the stamp records the length and CRC of the
    // final bytes. A size of 0 stands for no padding, so "--size 0" acts like leaving the option
    // out.
    if (size != 0) error = testkernel::pad_kernel(kernel, size);
    if (error.empty()) error = testkernel::stamp_kernel(kernel);
    if (!error.empty()) {
        std::fprintf(stderr, "orvane-testkernel: %s: %s\n", input_path, error.c_str());
        return 1;
    }

    // Opened only once padding and stamping have succeeded, so a refused input does not truncate
    // an existing output.
    std::ofstream output(output_path, std::ios::binary | std::ios::trunc);
    output.write(reinterpret_cast<const char*>(kernel.data()), static_cast<std::streamsize>(kernel.size()));
    // A failed open leaves the stream in a failed state as well, so this one test reports it too.
    if (!output) {
        std::fprintf(stderr, "orvane-testkernel: cannot write %s\n", output_path);
        return 1;
    }
    return 0;
}
