// The image link refuses objects that would break the bare boot path, and says why.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

struct LinkResult {
    int status;
    std::string output;
};

LinkResult link_with(const std::string& extra_object)
{
    // Each case links in its own files: CTest runs the cases side by side.
    const std::string dir = ::testing::TempDir() + "/imagecheck-" +
                            ::testing::UnitTest::GetInstance()->current_test_info()->name();
    const std::string kernel = dir + "/kernel.bin";
    if (std::system(("mkdir -p '" + dir + "'").c_str()) != 0)
        return {-1, "cannot create " + dir};
    std::ofstream(kernel, std::ios::binary) << std::string(4096, '\x5A');
    std::string command = std::string(LINK_IMAGE) + " --env " + LINK_ENV;
    if (!extra_object.empty())
        command += " --extra " + std::string(BAD_OBJECTS) + "/" + extra_object;
    command += " -o " + dir + "/image.img " + kernel + " 2>&1";
    LinkResult result{-1, {}};
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return result;
    char buffer[512];
    while (fgets(buffer, sizeof buffer, pipe) != nullptr)
        result.output += buffer;
    result.status = pclose(pipe);
    return result;
}

TEST(ImageCheck, CleanImageLinks)
{
    LinkResult result = link_with("");
    EXPECT_EQ(result.status, 0) << result.output;
}

struct Offender {
    const char* object;
    const char* message;
};

class ImageCheckRefuses : public ::testing::TestWithParam<Offender> {};

TEST_P(ImageCheckRefuses, WithTheRuleItBreaks)
{
    LinkResult result = link_with(GetParam().object);
    EXPECT_NE(result.status, 0);
    EXPECT_NE(result.output.find(GetParam().message), std::string::npos) << result.output;
}

INSTANTIATE_TEST_SUITE_P(Offenders, ImageCheckRefuses,
    ::testing::Values(Offender{"bad_vfp.o", "VFP or NEON instructions"},
                      Offender{"bad_abs.o", "absolute relocations"},
                      Offender{"bad_got.o", "address-table slot"}),
    [](const ::testing::TestParamInfo<Offender>& info) {
        std::string name = info.param.object;
        return name.substr(0, name.find('.'));
    });

} // namespace
