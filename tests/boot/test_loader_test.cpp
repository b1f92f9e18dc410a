// Entry modes that QEMU's loaders cannot give, through the test loader: it enters
// the image in user, FIQ, IRQ, abort, undefined or system mode and answers the
// semihosting call that leaves user mode.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "boot/sysreg.h"
#include "tests/boot/harness/boot_harness.hpp"
#include "tests/boot/harness/image_geometry.hpp"
#include "tests/loader/loader_params.h"

namespace boottest {
namespace {

std::vector<std::string> loader_arguments(const Machine& machine, uint32_t mode,
                                          uint32_t image_address = LOADER_DEFAULT_IMAGE) {
    std::vector<std::string> arguments = machine_arguments(machine);
    arguments.insert(arguments.end(), {"-kernel", loader_path()});
    place_file(arguments, image_path("orvane"), image_address);
    place_word(arguments, LOADER_PARAMS + LOADER_PARAM_MODE, mode);
    if (image_address != LOADER_DEFAULT_IMAGE) place_word(arguments, LOADER_PARAMS + LOADER_PARAM_IMAGE, image_address);
    return arguments;
}

struct ModeCase {
    const char* name;
    Machine machine;
    uint32_t mode;
};

class TestLoader : public testing::TestWithParam<ModeCase> {};

TEST_P(TestLoader, KernelIsReachedInSvcModeWithInterruptsMasked) {
    const ModeCase& c = GetParam();
    const QemuResult run = run_qemu(loader_arguments(c.machine, c.mode));

    const auto loader = parse_loader_lines(run.output);
    ASSERT_EQ(loader.count("enter"), 1u) << tail_of(run.output);
    EXPECT_NE(loader.find("enter")->second.find("mode=" + hex32(c.mode)), std::string::npos)
        << loader.find("enter")->second;
    for (const auto& [what, rest] : loader)
        EXPECT_NE(what.rfind("exception=", 0), 0u) << "the image raised " << what << " " << rest;
    // Only user mode needs the boot monitor's call, and makes it once.
    const size_t served = loader.count("served-enter-svc");
    EXPECT_EQ(served, c.mode == PSR_MODE_USR ? 1u : 0u);
    if (served == 1) {
        EXPECT_NE(loader.find("served-enter-svc")->second.find("from-cpsr="), std::string::npos);
    }

    Expected expected;
    expected.r1 = LOADER_MACHINE_NUMBER;
    expected.r2 = qemu_tree_address;
    expected.kernel_size = file_size(kernel_path("test-kernel"));
    expect_kernel_entry(run, expected);
}

const ModeCase mode_cases[] = {
    {"user_a15", {"cortex-a15", false}, PSR_MODE_USR},
    {"user_a7", {"cortex-a7", false}, PSR_MODE_USR},
    {"fiq_a15", {"cortex-a15", false}, PSR_MODE_FIQ},
    {"irq_a15", {"cortex-a15", false}, PSR_MODE_IRQ},
    {"abort_a15", {"cortex-a15", false}, PSR_MODE_ABT},
    {"undefined_a7", {"cortex-a7", false}, PSR_MODE_UND},
    {"system_a15", {"cortex-a15", false}, PSR_MODE_SYS},
};

INSTANTIATE_TEST_SUITE_P(Boot, TestLoader, testing::ValuesIn(mode_cases),
                         [](const testing::TestParamInfo<ModeCase>& info) { return info.param.name; });

// A tree of the test's own whose memory node's "reg" starts at 0x44100000: a RAM
// base of 0x44200000 when the image reads it. (QEMU rewrites the memory nodes of the
// trees it loads itself, so this tree is placed as plain data.)
std::string compile_moved_tree(const ScratchDir& scratch) {
    const std::string source = scratch.file("moved.dts"), blob = scratch.file("moved.dtb");
    std::ofstream(source) << "/dts-v1/;\n/ {\n  #address-cells = <2>;\n  #size-cells = <2>;\n  "
                          << harness_marker << ";\n  chosen { };\n"
                          << "  memory@44100000 { device_type = \"memory\"; reg = <0x0 0x44100000 0x0 0x3bf00000>; };\n};\n";
    std::string log;
    EXPECT_EQ(run_command({ORVANE_DTC, "-q", "-I", "dts", "-O", "dtb", "-o", blob, source}, &log), 0) << log;
    return blob;
}

TEST(TestLoaderTree, MemoryNodeRegMovesTheRamBase) {
    constexpr uint32_t tree_address = 0x47000000;
    ScratchDir scratch;
    std::vector<std::string> arguments = loader_arguments(Machine{}, PSR_MODE_SVC);
    place_file(arguments, compile_moved_tree(scratch), tree_address);
    place_word(arguments, LOADER_PARAMS + LOADER_PARAM_TREE, tree_address);
    Expected expected;
    expected.pc = 0x44208000;
    expected.r1 = LOADER_MACHINE_NUMBER;
    expected.r2 = tree_address;
    expected.tree_texts = {harness_marker, "memory@44100000"};
    expected.kernel_size = file_size(kernel_path("test-kernel"));
    expect_kernel_entry(run_qemu(arguments), expected);
}

// The same tree at an address that is not a multiple of 4 counts as no tree: the
// image neither aborts on it with the MMU off (alignment faults on, as on hardware)
// nor takes its RAM base, and passes r2 on untouched.
TEST(TestLoaderTree, MisalignedTreeGivesTheDefaultBase) {
    constexpr uint32_t tree_address = 0x47000001;
    ScratchDir scratch;
    std::vector<std::string> arguments = loader_arguments(Machine{}, PSR_MODE_SVC);
    place_word(arguments, LOADER_PARAMS + LOADER_PARAM_FLAGS, LOADER_FLAG_ALIGNMENT_CHECK);
    place_file(arguments, compile_moved_tree(scratch), tree_address);
    place_word(arguments, LOADER_PARAMS + LOADER_PARAM_TREE, tree_address);
    const QemuResult run = run_qemu(arguments);
    for (const auto& [what, rest] : parse_loader_lines(run.output))
        EXPECT_NE(what.rfind("exception=", 0), 0u) << "the image raised " << what << " " << rest;
    Expected expected;
    expected.r1 = LOADER_MACHINE_NUMBER;
    expected.r2 = tree_address;
    expected.kernel_size = file_size(kernel_path("test-kernel"));
    expect_kernel_entry(run, expected);
}

// The road's tests at their exact boundaries. Each case loads the image so that one
// boundary falls on the destination (0x44208000, from the moved tree's RAM base), or
// one word beside it. QEMU's translation log up to the unpacking (after which the
// kernel's own code stands at some of these addresses) then shows which branch ran:
// the copy's boot_place_image runs only after a relocation, boot_caches_now only
// when the caches go on at once.
enum class Boundary {
    arena_end,       // the destination at sp + 0x10000 + 0x4000
    fixup_start,     // the kernel's end at boot_fixup_and_run
    cache_check_pc,  // the destination at the program counter the early-cache check reads
};

struct BoundaryCase {
    const char* name;
    Boundary boundary;
    int32_t shift;  // added to the load address that puts the boundary on the destination
    bool relocates;
    bool caches_now;
};

constexpr uint32_t moved_destination = 0x44208000;

uint32_t boundary_load(const ImageGeometry& image, const BoundaryCase& c) {
    uint32_t load = 0;
    switch (c.boundary) {
    case Boundary::arena_end: load = moved_destination - 0x14000 - image.at("boot_stack_top"); break;
    case Boundary::fixup_start:
        load = moved_destination + image.unpacked_size - image.at("boot_fixup_and_run");
        break;
    case Boundary::cache_check_pc: load = moved_destination - (image.at("boot_cache_check") + 8); break;
    }
    return load + c.shift;
}

bool executed(const std::string& translation_log, uint32_t address) {
    return translation_log.find(hex32(address) + ":") != std::string::npos;
}

// The log up to the first translation of decompress_payload, in the image or its copy.
std::string log_before_unpacking(const std::string& translation_log, uint32_t unpack_at, uint32_t copied_unpack_at) {
    const size_t end = std::min(translation_log.find(hex32(unpack_at) + ":"),
                                translation_log.find(hex32(copied_unpack_at) + ":"));
    EXPECT_NE(end, std::string::npos) << "decompress_payload never ran";
    return translation_log.substr(0, end);
}

class RoadBoundary : public testing::TestWithParam<BoundaryCase> {};

TEST_P(RoadBoundary, TakesTheBranchOfItsSide) {
    const BoundaryCase& c = GetParam();
    ImageGeometry image;
    const std::string error = load_image_geometry(image_path("orvane"), image);
    ASSERT_TRUE(error.empty()) << error;
    const uint32_t load = boundary_load(image, c);
    ASSERT_EQ(load % 4, 0u) << "the image cannot be loaded at " << hex32(load);

    const RoadPrediction road = predict_road(image, load, moved_destination);
    EXPECT_EQ(road.relocates, c.relocates ? Branch::yes : Branch::no) << branch_name(road.relocates);
    EXPECT_EQ(road.caches_deferred, c.caches_now ? Branch::no : Branch::yes) << branch_name(road.caches_deferred);

    constexpr uint32_t tree_address = 0x47000000;
    ScratchDir scratch;
    std::vector<std::string> arguments = loader_arguments(Machine{}, PSR_MODE_SVC, load);
    place_file(arguments, compile_moved_tree(scratch), tree_address);
    place_word(arguments, LOADER_PARAMS + LOADER_PARAM_TREE, tree_address);
    const std::string log_path = scratch.file("in_asm.log");
    arguments.insert(arguments.end(), {"-d", "in_asm", "-D", log_path});
    const QemuResult run = run_qemu(arguments);

    Expected expected;
    expected.pc = moved_destination;
    expected.r1 = LOADER_MACHINE_NUMBER;
    expected.r2 = tree_address;
    expected.kernel_size = file_size(kernel_path("test-kernel"));
    expect_kernel_entry(run, expected);

    const uint32_t place_image = load + image.at("boot_place_image");
    const uint32_t copy_offset = ((moved_destination + image.unpacked_size + 0x900) & ~0xFFu) - (place_image & ~31u);
    const uint32_t copied_place_image = place_image + copy_offset;
    const uint32_t unpack_at = load + image.at("decompress_payload");
    std::ifstream log_file(log_path);
    const std::string log = log_before_unpacking(
        std::string((std::istreambuf_iterator<char>(log_file)), std::istreambuf_iterator<char>()), unpack_at,
        unpack_at + copy_offset);
    EXPECT_EQ(executed(log, copied_place_image), c.relocates) << "copy's boot_place_image at " << hex32(copied_place_image);
    EXPECT_EQ(executed(log, load + image.at("boot_caches_now")), c.caches_now);
    EXPECT_EQ(executed(log, load + image.at("boot_caches_deferred")), !c.caches_now);
}

const BoundaryCase boundary_cases[] = {
    // Here the caches are always deferred, so r4 carries bit 0 into the test: a
    // destination exactly at the end compares as one above it.
    {"destination_at_arena_end", Boundary::arena_end, 0, false, false},
    {"destination_a_word_below_arena_end", Boundary::arena_end, 4, true, false},
    {"kernel_end_at_fixup", Boundary::fixup_start, 0, false, true},
    {"kernel_end_a_word_past_fixup", Boundary::fixup_start, -4, true, true},
    {"destination_at_cache_check_pc", Boundary::cache_check_pc, 0, true, true},
    {"destination_a_word_above_cache_check_pc", Boundary::cache_check_pc, -4, true, false},
};

INSTANTIATE_TEST_SUITE_P(Boot, RoadBoundary, testing::ValuesIn(boundary_cases),
                         [](const testing::TestParamInfo<BoundaryCase>& info) { return info.param.name; });

}  // namespace
}  // namespace boottest
