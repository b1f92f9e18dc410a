// build-image and link-image as a user calls them: the byte count of --zeroed, the
// output path, a failing build, and a failed last step that must leave the old
// image as it was.
#include "tests/command_run.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace {

bool exists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

// The names in a folder, sorted.
std::vector<std::string> listing(const std::string& dir)
{
    std::vector<std::string> names;
    const CommandRun ls = run_command_with_stderr("ls -A '" + dir + "'");
    size_t start = 0;
    for (size_t end; (end = ls.output.find('\n', start)) != std::string::npos; start = end + 1)
        names.push_back(ls.output.substr(start, end - start));
    return names;
}

uint32_t u32_at(const std::string& file, size_t at)
{
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
        value = value << 8 | uint8_t(file.at(at + i));
    return value;
}

// The zeroed-data size in an image's "KLSZ" record (the header word at 0x38 gives
// the information table's offset).
uint32_t recorded_zeroed_size(const std::string& image)
{
    const std::string file = read_file(image);
    return u32_at(file, u32_at(file, 0x38) + 12);
}

constexpr uint32_t kernel_bytes = 4096;
// The kernel reserve holds 32 MiB less 20 KiB of kernel and zeroed data.
constexpr uint32_t reserve_room = 32 * 1024 * 1024 - 0x5000;

class ImageScripts : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = ::testing::TempDir() + "image-scripts-XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir = pattern;
        kernel = dir + "/kernel.bin";
        write_file(kernel, std::string(kernel_bytes, '\x5A'));
    }
    void TearDown() override { run_command_with_stderr("rm -rf '" + dir + "'"); }

    CommandRun link_image(const std::string& arguments, const std::string& path_prefix = "")
    {
        std::string command = std::string(LINK_IMAGE) + " --env " + LINK_ENV + " " + arguments;
        if (!path_prefix.empty())
            command = "PATH='" + path_prefix + "':\"$PATH\" " + command;
        return run_command_with_stderr(command);
    }

    // A build folder of a one-target project, for build-image's build step: the
    // target echoes a line and succeeds or fails.
    std::string stand_in_build(bool fails)
    {
        const std::string source = dir + "/project";
        const std::string build = dir + (fails ? "/failing-build" : "/good-build");
        run_command_with_stderr("mkdir -p '" + source + "'");
        write_file(source + "/CMakeLists.txt",
                   "cmake_minimum_required(VERSION 3.16)\nproject(stand_in NONE)\n"
                   "add_custom_target(step ALL COMMAND echo the-stand-in-step-ran COMMAND ${FAIL})\n");
        const CommandRun configure =
            run_command_with_stderr(std::string(CMAKE_COMMAND) + " -G '" + CMAKE_GENERATOR + "' -S '" + source +
                                    "' -B '" + build + "' -DFAIL=" + (fails ? "false" : "true"));
        EXPECT_EQ(configure.exit_status, 0) << configure.output;
        return build;
    }

    CommandRun build_image(const std::string& build_dir, const std::string& arguments)
    {
        return run_command_with_stderr("ORVANE_BUILD_DIR='" + build_dir + "' " + BUILD_IMAGE + " " + arguments);
    }

    std::string dir;
    std::string kernel;
};

struct ZeroedCase {
    const char* name;
    std::string text;
    std::optional<uint32_t> recorded;  // absent: refused
    const char* message;  // part of the refusal
};

class ZeroedCounts : public ImageScripts, public ::testing::WithParamInterface<ZeroedCase> {};

TEST_P(ZeroedCounts, AreReadAsDecimalOrHexadecimalAndFitTheReserve)
{
    const ZeroedCase& c = GetParam();
    const std::string image = dir + "/out.img";
    const CommandRun linked = link_image("--zeroed '" + c.text + "' -o " + image + " " + kernel);
    if (c.recorded) {
        ASSERT_EQ(linked.exit_status, 0) << linked.output;
        EXPECT_EQ(recorded_zeroed_size(image), *c.recorded);
    } else {
        EXPECT_NE(linked.exit_status, 0) << linked.output;
        EXPECT_NE(linked.output.find(c.message), std::string::npos) << linked.output;
        EXPECT_FALSE(exists(image));
    }
}

const char not_a_count[] = "--zeroed takes a byte count below 2^32";
const char too_large[] = "kernel too large";

INSTANTIATE_TEST_SUITE_P(Texts, ZeroedCounts,
    ::testing::Values(
        ZeroedCase{"zero", "0", 0u, ""},
        ZeroedCase{"decimal", "4096", 4096u, ""},
        ZeroedCase{"leading_zero_is_decimal", "010", 10u, ""},
        ZeroedCase{"leading_zero_before_eight", "08", 8u, ""},
        ZeroedCase{"hexadecimal", "0x38F84", 0x38F84u, ""},
        ZeroedCase{"hexadecimal_with_leading_zeros", "0x0000000000001000", 0x1000u, ""},
        ZeroedCase{"fills_the_reserve", std::to_string(reserve_room - kernel_bytes), reserve_room - kernel_bytes, ""},
        ZeroedCase{"one_past_the_reserve", std::to_string(reserve_room - kernel_bytes + 1), std::nullopt, too_large},
        ZeroedCase{"largest_32_bit", "0xFFFFFFFF", std::nullopt, too_large},
        ZeroedCase{"wraps_64_bits", "0xFFFFFFFFFFFFFFFF", std::nullopt, not_a_count},
        ZeroedCase{"above_32_bits_hexadecimal", "0x100000000", std::nullopt, not_a_count},
        ZeroedCase{"above_32_bits_decimal", "4294967296", std::nullopt, not_a_count},
        ZeroedCase{"twenty_decimal_digits", "18446744073709551615", std::nullopt, not_a_count},
        ZeroedCase{"negative", "-1", std::nullopt, not_a_count},
        ZeroedCase{"suffix", "12k", std::nullopt, not_a_count},
        ZeroedCase{"bare_prefix", "0x", std::nullopt, not_a_count},
        ZeroedCase{"empty", "", std::nullopt, not_a_count},
        ZeroedCase{"arithmetic", "1+1", std::nullopt, not_a_count}),
    [](const ::testing::TestParamInfo<ZeroedCase>& info) { return std::string(info.param.name); });

TEST_F(ImageScripts, RefuseAFolderAsTheOutput)
{
    const std::string good_build = stand_in_build(false);
    run_command_with_stderr("mkdir -p '" + dir + "/existing'");
    for (const std::string& out : {dir + "/existing", dir + "/new/"}) {
        SCOPED_TRACE(out);
        const CommandRun by_build_image = build_image(good_build, kernel + " -o " + out);
        EXPECT_NE(by_build_image.exit_status, 0) << by_build_image.output;
        EXPECT_NE(by_build_image.output.find("must be a file, not a folder"), std::string::npos)
            << by_build_image.output;
        const CommandRun by_link_image = link_image("-o " + out + " " + kernel);
        EXPECT_NE(by_link_image.exit_status, 0) << by_link_image.output;
        EXPECT_NE(by_link_image.output.find("must be a file, not a folder"), std::string::npos)
            << by_link_image.output;
    }
    EXPECT_TRUE(listing(dir + "/existing").empty());
    EXPECT_FALSE(exists(dir + "/new"));
}

TEST_F(ImageScripts, AFailingBuildShowsItsOutput)
{
    const std::string failing_build = stand_in_build(true);
    const CommandRun result = build_image(failing_build, kernel + " -o " + dir + "/out.img");
    EXPECT_NE(result.exit_status, 0);
    EXPECT_NE(result.output.find("the-stand-in-step-ran"), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("build-image: the build failed"), std::string::npos) << result.output;
    EXPECT_FALSE(exists(dir + "/out.img"));
}

TEST_F(ImageScripts, ARelinkReplacesTheImageAndItsCompanions)
{
    const std::string image = dir + "/out.img";
    ASSERT_EQ(link_image("--zeroed 16 -o " + image + " " + kernel).exit_status, 0);
    const std::string first = read_file(image);
    const CommandRun relink = link_image("--zeroed 32 -o " + image + " " + kernel);
    ASSERT_EQ(relink.exit_status, 0) << relink.output;
    EXPECT_EQ(relink.output, image + "\n");
    EXPECT_EQ(recorded_zeroed_size(image), 32u);
    EXPECT_NE(read_file(image), first);
    EXPECT_EQ(listing(dir), (std::vector<std::string>{"kernel.bin", "out.img", "out.img.elf", "out.img.map",
                                                      "out.img.syms"}));
}

TEST_F(ImageScripts, ARefusedLinkLeavesTheOldImageAlone)
{
    const std::string image = dir + "/out.img";
    write_file(image, "the old image");
    const CommandRun result =
        link_image("--extra " + std::string(BAD_OBJECTS) + "/bad_vfp.o -o " + image + " " + kernel);
    EXPECT_NE(result.exit_status, 0);
    EXPECT_NE(result.output.find("VFP or NEON instructions"), std::string::npos) << result.output;
    EXPECT_EQ(read_file(image), "the old image");
    EXPECT_EQ(listing(dir), (std::vector<std::string>{"kernel.bin", "out.img"}));
}

// The last step renames the finished files into place; an mv that fails stands for
// any failure there.
TEST_F(ImageScripts, AFailedLastStepLeavesTheOldImageAlone)
{
    const std::string image = dir + "/out.img";
    write_file(image, "the old image");
    const std::string failing_tools = dir + "/failing-tools";
    run_command_with_stderr("mkdir -p '" + failing_tools + "'");
    write_file(failing_tools + "/mv", "#!/bin/sh\nexit 1\n");
    run_command_with_stderr("chmod +x '" + failing_tools + "/mv'");

    const CommandRun result = link_image("-o " + image + " " + kernel, failing_tools);
    EXPECT_NE(result.exit_status, 0) << result.output;
    EXPECT_EQ(read_file(image), "the old image");
    EXPECT_EQ(listing(dir), (std::vector<std::string>{"failing-tools", "kernel.bin", "out.img"}));
}

}  // namespace
