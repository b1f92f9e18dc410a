// The orvane-unxz command: both modes, the image payload form, and failure.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "support.hpp"

namespace {

struct ToolRun {
  int status;
  std::string stderr_text;
};

std::string temp(const std::string& tag) {
  return "/tmp/orvane-unxz-test-" + std::to_string(getpid()) + tag;
}

ToolRun unxz(const std::string& args) {
  std::string err = temp(".err");
  int status = std::system((std::string(ORVANE_UNXZ) + " " + args + " 2> " + err).c_str());
  std::ifstream f(err);
  std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  std::remove(err.c_str());
  return {WEXITSTATUS(status), text};
}

void write(const std::string& path, const Bytes& data) {
  std::ofstream(path, std::ios::binary).write((const char*)data.data(), (std::streamsize)data.size());
}

TEST(UnxzTool, UnpacksAPayloadInBothModes) {
  // Very compressible, so that single-call mode has to grow its output.
  Bytes data(3u << 20, 'a');
  Bytes arm = make_arm_code(500000, 70);
  data.insert(data.end(), arm.begin(), arm.end());
  Bytes payload = xz_compress(data, "--check=crc32 --arm --lzma2=preset=9,dict=8MiB");
  put_le32(payload, (uint32_t)data.size());
  const std::string in = temp(".xz"), out = temp(".out");
  write(in, payload);
  for (const char* mode : {"", "--multi-call "}) {
    ToolRun r = unxz(std::string(mode) + in + " " + out);
    EXPECT_EQ(r.status, 0) << mode << r.stderr_text;
    EXPECT_EQ(read_file(out), data) << mode;
    std::remove(out.c_str());
  }
  std::remove(in.c_str());
}

TEST(UnxzTool, FailurePrintsTheMessageAndWritesNothing) {
  const std::string in = temp(".xz"), out = temp(".out");
  write(in, xz_compress(make_text(1000, 71), "--check=crc64"));
  for (const char* mode : {"", "--multi-call "}) {
    ToolRun r = unxz(std::string(mode) + in + " " + out);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.stderr_text,
              "Input was encoded with settings that are not supported by this XZ decoder\n");
    EXPECT_NE(access(out.c_str(), F_OK), 0);
  }
  std::remove(in.c_str());
  EXPECT_EQ(unxz("--help").status, 0);
  EXPECT_EQ(unxz("only-one-argument").status, 2);
}

}  // namespace
