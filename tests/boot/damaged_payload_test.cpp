// An image whose payload is damaged must never enter the kernel: the boot road
// halts (it spins with nothing to say), so the run ends at its deadline without a
// kernel line.
#include <gtest/gtest.h>

#include <fstream>

#include "tests/boot/harness/boot_harness.hpp"
#include "tests/boot/harness/image_geometry.hpp"

namespace boottest {
namespace {

// Long enough for the undamaged image to boot many times over.
constexpr double damaged_timeout_seconds = 10;

enum class From { payload_start, payload_middle, size_word };

struct DamageCase {
    const char* name;
    From from;
    int32_t offset;  // added to the place named by `from`
};

class DamagedPayload : public testing::TestWithParam<DamageCase> {};

TEST_P(DamagedPayload, NeverEntersTheKernel) {
    const DamageCase& c = GetParam();
    ImageGeometry image;
    ASSERT_EQ(load_image_geometry(image_path("orvane"), image), "");
    const uint32_t start = image.at("payload_start"), end = image.at("unpacked_size_word");
    ASSERT_LT(start + 64, end);
    const uint32_t place = c.from == From::payload_start ? start : c.from == From::size_word ? end : (start + end) / 2;
    const uint32_t at = place + c.offset;
    ASSERT_GE(at, start);
    ASSERT_LT(at, end);
    image.bytes[at] ^= 0x5A;

    ScratchDir scratch;
    const std::string damaged = scratch.file("damaged.img");
    std::ofstream(damaged, std::ios::binary).write(reinterpret_cast<const char*>(image.bytes.data()),
                                                    static_cast<std::streamsize>(image.bytes.size()));
    std::vector<std::string> arguments = machine_arguments(Machine{});
    arguments.insert(arguments.end(), {"-kernel", damaged});
    const QemuResult run = run_qemu(arguments, damaged_timeout_seconds);
    EXPECT_EQ(count_kernel_lines(run.output), 0u) << "byte " << at << " flipped\n" << tail_of(run.output);
    EXPECT_TRUE(run.timed_out || run.exit_status != 0) << tail_of(run.output);
}

const DamageCase damage_cases[] = {
    {"stream_header_flags", From::payload_start, 7},
    {"compressed_data", From::payload_middle, 0},
    {"stream_footer_backward_size", From::size_word, -6},
};

INSTANTIATE_TEST_SUITE_P(Boot, DamagedPayload, testing::ValuesIn(damage_cases),
                         [](const testing::TestParamInfo<DamageCase>& info) { return info.param.name; });

}  // namespace
}  // namespace boottest
