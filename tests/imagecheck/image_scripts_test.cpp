// build-image and link-image as a user calls them: the byte count of --zeroed, the
// output path, what the build step builds, a failing build, a failed last step, a
// run beside another and an interrupted run, which must all leave the old image as
// it was and no temporary file behind.
#include "tests/command_run.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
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

// A command started in the background, for a test that acts on it while it runs.
// "exec" in front of the command makes the pid the command's own.
pid_t start_command(const std::string& command)
{
    const pid_t pid = fork();
    if (pid == 0) {
        // As from a terminal: the signals a user sends are neither ignored nor blocked.
        for (int sig : {SIGHUP, SIGINT, SIGTERM})
            signal(sig, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    return pid;
}

// How a started command ended, as a shell reports it: its exit status, or 128 plus
// the signal that ended it.
int wait_command(pid_t pid)
{
    int status;
    if (pid <= 0 || waitpid(pid, &status, 0) != pid)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Waits until the file exists: a point a hook in a run has reached. Bounded, so that
// a run that never gets there fails the test instead of hanging it.
bool wait_for_file(const std::string& path)
{
    for (int tries = 0; tries < 1200; ++tries) {
        if (exists(path))
            return true;
        usleep(50 * 1000);
    }
    return false;
}

// The shell loop a hook runs until the test (or the other run) makes the file.
std::string shell_wait_for(const std::string& path)
{
    return "i=0; while [ ! -e '" + path + "' ] && [ $i -lt 1200 ]; do sleep 0.05; i=$((i+1)); done\n";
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
            return run_command_with_stderr(link_image_command(arguments, path_prefix));
    }

    std::string link_image_command(const std::string& arguments, const std::string& path_prefix = "")
    {
        // exec: a run started in the background has the script's own pid.
        std::string command = "exec " + std::string(LINK_IMAGE) + " --env " + LINK_ENV + " " + arguments;
        if (!path_prefix.empty())
            command = "PATH='" + path_prefix + "':\"$PATH\" " + command;
        return command;
    }

    enum class Build { succeeds, fails, waits_for_release };

    // A build folder of a stand-in for the project, for build-image's build step: its
    // targets (the whole build and the two cross-build parts build-image asks for)
    // each echo a line and record that they ran, with the job count they were given,
    // in built-TARGET; the parts make the settings a link reads, the real image's
    // link settings and a default kernel of the test's. A build that waits for release
    // first marks that it got there.
    std::string stand_in_build(Build kind)
    {
        const std::string source = dir + "/project";
        const std::string build = dir + (kind == Build::fails ? "/failing-build" : "/good-build");
        run_command_with_stderr("mkdir -p '" + source + "' '" + build + "' '" + dir + "/hooks'");
        write_file(source + "/CMakeLists.txt",
                   "cmake_minimum_required(VERSION 3.16)\nproject(stand_in NONE)\n"
                   "add_custom_target(everything ALL COMMAND sh ${STEP} everything)\n"
                   "add_custom_target(arm-image-archive COMMAND sh ${STEP} arm-image-archive)\n"
                   "add_custom_target(arm-test-kernel COMMAND sh ${STEP} arm-test-kernel)\n");
        std::string step = "echo the-stand-in-step-ran\n"
                           "printf '%s' \"${CMAKE_BUILD_PARALLEL_LEVEL-}\" > built-$1\n"
                           "mkdir -p arm/image\n"
                           "case $1 in\n"
                           "  arm-image-archive) cp '" + std::string(LINK_ENV) + "' arm/image/link-image.env ;;\n"
                           "  arm-test-kernel) printf \"default_kernel='%s'\\ndefault_zeroed=0x40\\n\" '" +
                           kernel + "' > arm/image/default-kernel.env ;;\n"
                           "esac\n";
        if (kind == Build::waits_for_release)
            step += "touch '" + dir + "/hooks/reached'\n" + shell_wait_for(dir + "/hooks/release");
        step += kind == Build::fails ? "exit 1\n" : "exit 0\n";
        write_file(build + "/step.sh", step);
        const CommandRun configure = run_command_with_stderr(
            std::string(CMAKE_COMMAND) + " -G '" + CMAKE_GENERATOR + "' -S '" + source + "' -B '" + build +
            "' -DSTEP='" + build + "/step.sh'");
        EXPECT_EQ(configure.exit_status, 0) << configure.output;
        return build;
    }

    // Tools in dir/hooks that stand in front of the real ones on a run's PATH: each
    // runs HOOK (a shell fragment, with the arguments in "$@") and then the real tool.
    std::string hook_tools(const std::string& name, const std::string& tool, const std::string& hook)
    {
        const std::string folder = dir + "/hooks/" + name;
        std::string real = run_command("command -v " + tool).output;
        real.erase(real.find_last_not_of('\n') + 1);
        run_command_with_stderr("mkdir -p '" + folder + "'");
        write_file(folder + "/" + tool, "#!/bin/sh\n" + hook + "exec " + real + " \"$@\"\n");
        run_command_with_stderr("chmod +x '" + folder + "/" + tool + "'");
        return folder;
    }

    CommandRun build_image(const std::string& build_dir, const std::string& arguments,
                           const std::string& environment = "")
    {
        return run_command_with_stderr(build_image_command(build_dir, arguments, environment));
    }

    // ENVIRONMENT: assignments for the run, such as ORVANE_JOBS=3.
    std::string build_image_command(const std::string& build_dir, const std::string& arguments,
                                    const std::string& environment = "")
    {
        return environment + " ORVANE_BUILD_DIR='" + build_dir + "' exec " + BUILD_IMAGE + " " + arguments;
    }

    // A folder for the temporary files of runs, to see that they leave none.
    std::string runs_tmp()
    {
        run_command_with_stderr("mkdir -p '" + dir + "/tmp'");
        return dir + "/tmp";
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
    const std::string good_build = stand_in_build(Build::succeeds);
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
    const std::string failing_build = stand_in_build(Build::fails);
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

// link-image writes OUT.elf, OUT.map and OUT.syms beside OUT: a folder at one of those
// names is refused as one at OUT is, before anything is built (the stand-in build
// fails) or written.
TEST_F(ImageScripts, RefuseAFolderAtACompanionName)
{
    const std::string failing_build = stand_in_build(Build::fails);
    const std::string image = dir + "/out/out.img";
    for (const char* suffix : {".elf", ".map", ".syms"}) {
        SCOPED_TRACE(suffix);
        const std::string folder = image + suffix;
        run_command_with_stderr("mkdir -p '" + folder + "'");
        const std::string refusal = "must be a file, not a folder: " + folder + "\n";
        const CommandRun by_build_image = build_image(failing_build, kernel + " -o " + image);
        EXPECT_NE(by_build_image.exit_status, 0) << by_build_image.output;
        EXPECT_NE(by_build_image.output.find("build-image: the output " + refusal), std::string::npos)
            << by_build_image.output;
        const CommandRun by_link_image = link_image("-o " + image + " " + kernel);
        EXPECT_NE(by_link_image.exit_status, 0) << by_link_image.output;
        EXPECT_NE(by_link_image.output.find("link-image: the output " + refusal), std::string::npos)
            << by_link_image.output;
        EXPECT_TRUE(listing(folder).empty());
        EXPECT_EQ(listing(dir + "/out"), (std::vector<std::string>{std::string("out.img") + suffix}));
        run_command_with_stderr("rm -rf '" + folder + "'");
    }
}

// A failure while the finished files are copied beside OUT or renamed into place names
// the file that could not be written, and leaves the old image and no temporary file.
struct FailedWriteCase {
    const char* name;
    const char* tool;  // fails when one of its arguments is OUT or a file named as OUT
    std::string suffix;
};

void PrintTo(const FailedWriteCase& c, std::ostream* out) { *out << c.name; }

class FailedWrites : public ImageScripts, public ::testing::WithParamInterface<FailedWriteCase> {};

TEST_P(FailedWrites, NameTheFileAndLeaveTheOldImage)
{
    const FailedWriteCase& c = GetParam();
    const std::string image = dir + "/out/out.img";
    run_command_with_stderr("mkdir -p '" + dir + "/out'");
    write_file(image, "the old image");
    const std::string tools =
        hook_tools("failing", c.tool, "for a in \"$@\"; do case \"$a\" in */out.img" + c.suffix + ") exit 1 ;; esac; done\n");

    const CommandRun result = link_image("-o " + image + " " + kernel, tools);
    EXPECT_NE(result.exit_status, 0) << result.output;
    EXPECT_NE(result.output.find("link-image: cannot write " + image + c.suffix + "\n"), std::string::npos)
        << result.output;
    EXPECT_TRUE(read_file(image) == "the old image") << "the image was replaced";
    for (const std::string& name : listing(dir + "/out"))
        EXPECT_TRUE(name == "out.img" || name == "out.img.elf" || name == "out.img.map" || name == "out.img.syms")
            << "left behind: " << name;
}

INSTANTIATE_TEST_SUITE_P(Steps, FailedWrites,
    ::testing::Values(
        FailedWriteCase{"copy_of_the_image", "cp", ""},
        FailedWriteCase{"copy_of_the_elf", "cp", ".elf"},
        FailedWriteCase{"rename_of_the_map", "mv", ".map"},
        FailedWriteCase{"rename_of_the_image", "mv", ""}),
    [](const ::testing::TestParamInfo<FailedWriteCase>& info) { return std::string(info.param.name); });

// Two runs writing the same OUT at once, in an order fixed by hooks on their copies:
// the first copies all its files beside OUT and waits; only then the second copies all
// of its own and fails on its last copy, waiting until the first has ended. The run
// that reports success has its image and companions in place, the one that fails
// changes nothing, and neither leaves a temporary file.
TEST_F(ImageScripts, TwoRunsOnOneOutputKeepTheirFilesApart)
{
    const std::string image = dir + "/out/out.img";
    const std::string hooks = dir + "/hooks/";
    const std::string first_tools = hook_tools("first", "cp",
        "case \"$1\" in *.syms) command -p cp \"$@\" || exit 1; touch '" + hooks + "first-copied'\n" +
        shell_wait_for(hooks + "second-copied") + "  exit 0 ;; esac\n");
    const std::string second_tools = hook_tools("second", "cp",
        "case \"$1\" in */out.img) " + shell_wait_for(hooks + "first-copied") + " ;; esac\n"
        "case \"$1\" in *.syms) command -p cp \"$@\"; touch '" + hooks + "second-copied'\n" +
        shell_wait_for(hooks + "first-done") + "  exit 1 ;; esac\n");

    const pid_t first = start_command(link_image_command("--zeroed 16 -o " + image + " " + kernel, first_tools) +
                                      " > '" + hooks + "first.log' 2>&1");
    const pid_t second = start_command(link_image_command("--zeroed 32 -o " + image + " " + kernel, second_tools) +
                                       " > '" + hooks + "second.log' 2>&1");
    const int first_status = wait_command(first);
    write_file(hooks + "first-done", "");
    const int second_status = wait_command(second);

    EXPECT_EQ(first_status, 0) << read_file(hooks + "first.log");
    EXPECT_EQ(read_file(hooks + "first.log"), image + "\n");
    EXPECT_NE(second_status, 0) << read_file(hooks + "second.log");
    EXPECT_TRUE(exists(hooks + "first-copied") && exists(hooks + "second-copied")) << "the runs did not meet";
    EXPECT_EQ(recorded_zeroed_size(image), 16u);
    EXPECT_NE(read_file(image + ".syms").find("00000010 A kernel_zeroed_size\n"), std::string::npos);
    EXPECT_EQ(listing(dir + "/out"),
              (std::vector<std::string>{"out.img", "out.img.elf", "out.img.map", "out.img.syms"}));
}

// build-image builds only what the link needs: the image archive, and the bundled test
// kernel when it is given no kernel; never the whole build with its tests. The cross
// build gets the job count of ORVANE_JOBS.
struct BuildStepCase {
    const char* name;
    bool own_kernel;
    std::vector<std::string> built;
    uint32_t recorded_zeroed;
};

void PrintTo(const BuildStepCase& c, std::ostream* out) { *out << c.name; }

class BuildSteps : public ImageScripts, public ::testing::WithParamInterface<BuildStepCase> {};

TEST_P(BuildSteps, BuildOnlyWhatTheLinkNeeds)
{
    const BuildStepCase& c = GetParam();
    const std::string build = stand_in_build(Build::succeeds);
    const std::string image = dir + "/out/out.img";
    const CommandRun result =
        build_image(build, (c.own_kernel ? kernel + " --zeroed 48" : std::string()) + " -o " + image, "ORVANE_JOBS=3");
    ASSERT_EQ(result.exit_status, 0) << result.output;
    EXPECT_EQ(result.output, image + "\n");
    EXPECT_EQ(recorded_zeroed_size(image), c.recorded_zeroed);
    for (const char* target : {"everything", "arm-image-archive", "arm-test-kernel"}) {
        SCOPED_TRACE(target);
        const bool wanted = std::find(c.built.begin(), c.built.end(), target) != c.built.end();
        ASSERT_EQ(exists(build + "/built-" + target), wanted);
        if (wanted) {
            EXPECT_EQ(read_file(build + "/built-" + target), "3");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Kernels, BuildSteps,
    ::testing::Values(
        BuildStepCase{"own_kernel", true, {"arm-image-archive"}, 48u},
        BuildStepCase{"bundled_kernel", false, {"arm-image-archive", "arm-test-kernel"}, 0x40u}),
    [](const ::testing::TestParamInfo<BuildStepCase>& info) { return std::string(info.param.name); });

// A run that a signal interrupts at a fixed point, while its temporary files exist,
// removes them, leaves the old image as it was and ends by that signal.
class InterruptedRuns : public ImageScripts, public ::testing::WithParamInterface<int> {
protected:
    // Starts the command, waits until its hook is reached, sends the signal, releases
    // the hook and returns how the command ended.
    int interrupt(const std::string& command)
    {
        const std::string hooks = dir + "/hooks/";
        const pid_t run = start_command(command + " > '" + hooks + "run.log' 2>&1");
        EXPECT_TRUE(wait_for_file(hooks + "reached")) << read_file(hooks + "run.log");
        kill(run, GetParam());
        write_file(hooks + "release", "");
        return wait_command(run);
    }
};

// While the finished files are copied beside OUT (after the ELF).
TEST_P(InterruptedRuns, LinkImageLeavesNoTemporaryFile)
{
    const std::string image = dir + "/out/out.img";
    run_command_with_stderr("mkdir -p '" + dir + "/out'");
    write_file(image, "the old image");
    const std::string hooks = dir + "/hooks/";
    const std::string tools = hook_tools("slow", "cp",
        "case \"$1\" in *.elf) command -p cp \"$@\"; touch '" + hooks + "reached'\n" +
        shell_wait_for(hooks + "release") + "  exit 0 ;; esac\n");
    const std::string tmp = runs_tmp();

    const int status = interrupt("TMPDIR='" + tmp + "' " + link_image_command("-o " + image + " " + kernel, tools));
    EXPECT_EQ(status, 128 + GetParam()) << read_file(hooks + "run.log");
    EXPECT_TRUE(read_file(image) == "the old image") << "the image was replaced";
    EXPECT_EQ(listing(dir + "/out"), (std::vector<std::string>{"out.img"}));
    EXPECT_TRUE(listing(tmp).empty());
}

// During the build step, while the build log is a temporary file.
TEST_P(InterruptedRuns, BuildImageLeavesNoTemporaryFile)
{
    const std::string build = stand_in_build(Build::waits_for_release);
    const std::string image = dir + "/out/out.img";
    const std::string tmp = runs_tmp();

    const int status = interrupt("TMPDIR='" + tmp + "' " + build_image_command(build, kernel + " -o " + image));
    EXPECT_EQ(status, 128 + GetParam()) << read_file(dir + "/hooks/run.log");
    EXPECT_FALSE(exists(dir + "/out"));
    EXPECT_TRUE(listing(tmp).empty());
}

INSTANTIATE_TEST_SUITE_P(Signals, InterruptedRuns, ::testing::Values(SIGHUP, SIGINT, SIGTERM),
    [](const ::testing::TestParamInfo<int>& info) { return std::string(sigabbrev_np(info.param)); });

}  // namespace
