// make_layout_fixture OUTPUT KERNEL_BYTES [incompressible]
// Writes a stand-in kernel to OUTPUT.kernel, packs it with xz into a fixture image
// at OUTPUT and lists its symbols in OUTPUT.syms, as the image build does for the
// real images.
#include "fixture_image.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

// A kernel of text-like words, or of pseudo-random bytes that xz cannot shrink.
std::vector<uint8_t> stand_in_kernel(size_t size, bool incompressible)
{
    std::vector<uint8_t> kernel(size);
    // The fixed seed gives the same kernel on every run. It must not be zero, since the three
    // xor-shift steps would then yield zero for ever.
    uint32_t state = 0x2545F491;
    for (size_t i = 0; i < size; ++i) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        // The text has 14 characters with its last blank, so the remainder never selects the
        // terminating zero.
        kernel[i] = incompressible ? uint8_t(state) : uint8_t("orvane kernel "[state % 14]);
    }
    return kernel;
}

bool write_file(const std::string& path, const void* data, size_t size)
{
    std::ofstream out(path, std::ios::binary);
    out.write(static_cast<const char*>(data), std::streamsize(size));
    return bool(out);
}

std::vector<uint8_t> xz_compress(const std::string& path)
{
    const std::string command = std::string(ORVANE_XZ) + " --format=xz --check=crc32 -0 -T1 -c " + path;
    std::vector<uint8_t> stream;
    FILE* out = popen(command.c_str(), "r");
    if (!out)
        return stream;
    char chunk[65536];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, out)) > 0)
        stream.insert(stream.end(), chunk, chunk + n);
    // A failed xz may have written part of a stream; clearing it makes an empty vector the one
    // sign of failure. Success is never empty, as even an empty input gets a stream header and
    // footer.
    if (pclose(out) != 0)
        stream.clear();
    return stream;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3 || argc > 4 || (argc == 4 && std::strcmp(argv[3], "incompressible") != 0)) {
        std::fprintf(stderr, "usage: make_layout_fixture OUTPUT KERNEL_BYTES [incompressible]\n");
        return 2;
    }
    const std::string output = argv[1];
    // Base 0 also takes sizes such as 0x10000. Four arguments can only mean "incompressible", as
    // checked above.
    const std::vector<uint8_t> kernel = stand_in_kernel(std::strtoul(argv[2], nullptr, 0), argc == 4);
    // xz reads the kernel by its name, so the file has to be written before xz_compress runs.
    if (!write_file(output + ".kernel", kernel.data(), kernel.size())) {
        std::fprintf(stderr, "make_layout_fixture: cannot write %s.kernel\n", output.c_str());
        return 1;
    }
    const std::vector<uint8_t> payload = xz_compress(output + ".kernel");
    if (payload.empty()) {
        std::fprintf(stderr, "make_layout_fixture: xz failed\n");
        return 1;
    }
    const FixtureImage image = build_fixture_image(payload, uint32_t(kernel.size()));
    const std::string symbols = symbol_listing(image);
    if (!write_file(output, image.bytes.data(), image.bytes.size()) ||
        !write_file(output + ".syms", symbols.data(), symbols.size())) {
        std::fprintf(stderr, "make_layout_fixture: cannot write %s\n", output.c_str());
        return 1;
    }
    return 0;
}
