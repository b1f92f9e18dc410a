// The decoder as the image builds it (A32, with its processor-only forms of the hot
// loops) against the host build of the same sources: every conformance file, streams
// made with the settings that steer the literal coders and matches, and damaged
// copies of them decode to the same outcome, input count and output in single-call
// and in multi-call mode. Each case is one run of the decoder probe under QEMU.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/boot/harness/boot_harness.hpp"
#include "tests/decoder_arm/probe_params.h"
#include "tests/unpack/support.hpp"

namespace {

using boottest::ScratchDir;

constexpr uint32_t in_slice = 1000;   // odd slices: passes end at every kind of place
constexpr uint32_t out_slice = 777;

struct Outcome {
  uint32_t result = 0, in_used = 0, out = 0, crc = 0;
};

bool operator==(const Outcome& a, const Outcome& b) {
  return a.result == b.result && a.in_used == b.in_used && a.out == b.out && a.crc == b.crc;
}

std::ostream& operator<<(std::ostream& os, const Outcome& o) {
  return os << "result=" << o.result << " in=" << o.in_used << " out=" << o.out << " crc=0x"
            << std::hex << o.crc << std::dec;
}

Outcome host_outcome(const DecodeResult& d) {
  return {(uint32_t)d.result, d.in_used, (uint32_t)d.output.size(),
          reference_crc32(d.output.data(), d.output.size())};
}

// The probe's line, parsed; false when it printed none.
bool parse_probe_line(const std::string& output, Outcome& single, Outcome& multi) {
  size_t at = output.find("ORVANE-DECODE ");
  if (at == std::string::npos) return false;
  unsigned v[8];
  int n = std::sscanf(output.c_str() + at,
                      "ORVANE-DECODE single=%x in=%x out=%x crc=%x multi=%x in=%x out=%x crc=%x",
                      &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7]);
  if (n != 8) return false;
  single = {v[0], v[1], v[2], v[3]};
  multi = {v[4], v[5], v[6], v[7]};
  return true;
}

void expect_same_on_the_processor(const Bytes& stream) {
  ScratchDir scratch;
  std::vector<std::string> args = boottest::machine_arguments(boottest::Machine{});
  args.insert(args.end(), {"-kernel", boottest::arm_path("tests/decoder_arm/decoder-probe.elf")});
  if (!stream.empty()) {
    const std::string path = scratch.file("stream.xz");
    std::ofstream(path, std::ios::binary).write((const char*)stream.data(), stream.size());
    boottest::place_file(args, path, PROBE_INPUT_ADDRESS);
  }
  boottest::place_word(args, PROBE_PARAMS_ADDRESS, (uint32_t)stream.size());
  boottest::place_word(args, PROBE_PARAMS_ADDRESS + 4, in_slice);
  boottest::place_word(args, PROBE_PARAMS_ADDRESS + 8, out_slice);
  boottest::QemuResult run = boottest::run_qemu(args, 120);
  ASSERT_FALSE(run.timed_out) << run.output;
  Outcome arm_single, arm_multi;
  ASSERT_TRUE(parse_probe_line(run.output, arm_single, arm_multi)) << run.output;
  EXPECT_EQ(run.exit_status, 0) << "arena blocks left live on the processor";

  EXPECT_EQ(arm_single, host_outcome(decode_single(stream, PROBE_OUTPUT_SIZE)));
  EXPECT_EQ(arm_multi, host_outcome(decode_multi(stream, in_slice, out_slice, PROBE_DICT_MAX)));
}

std::vector<std::string> conformance_files() {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(ORVANE_CONFORMANCE_DIR))
    if (entry.path().extension() == ".xz") names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::string readable(std::string name) {
  for (char& c : name)
    if (!std::isalnum((unsigned char)c)) c = '_';
  return name;
}

class ConformanceOnTheProcessor : public ::testing::TestWithParam<std::string> {};

TEST_P(ConformanceOnTheProcessor, SameAsTheHost) {
  expect_same_on_the_processor(read_file(std::string(ORVANE_CONFORMANCE_DIR) + "/" + GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Files, ConformanceOnTheProcessor, ::testing::ValuesIn(conformance_files()),
                         [](const auto& info) { return readable(info.param); });

// Streams that reach the literal coders' settings, long and short matches, far
// distances (direct and align bits) and the branch filter.
struct Packed {
  const char* name;
  Bytes (*data)(size_t, uint32_t);
  size_t size;
  const char* options;
};

const Packed packed_streams[] = {
    {"ArmCodeWithTheBranchFilter", make_arm_code, 3 << 20, "--check=crc32 --arm --lzma2=preset=9"},
    {"BinaryRecords", make_binary, 2 << 20, "--check=crc32 --lzma2=preset=6"},
    {"TextLc4", make_text, 1 << 20, "--check=crc32 --lzma2=preset=6,lc=4,lp=0"},
    {"TextLc0Lp2Pb0", make_text, 1 << 20, "--check=crc32 --lzma2=preset=6,lc=0,lp=2,pb=0"},
    {"ArmCodeLc1Lp3Pb4", make_arm_code, 1 << 20, "--check=crc32 --lzma2=preset=6,lc=1,lp=3,pb=4"},
    {"Incompressible", make_incompressible, 300 << 10, "--check=crc32 --lzma2=preset=1"},
};

void PrintTo(const Packed& p, std::ostream* os) { *os << p.name; }

class PackedOnTheProcessor : public ::testing::TestWithParam<Packed> {};

TEST_P(PackedOnTheProcessor, SameAsTheHost) {
  const Packed& p = GetParam();
  expect_same_on_the_processor(xz_compress(p.data(p.size, 7), p.options));
}

// Damage anywhere in the compressed data: the range decoder then runs on bytes no
// encoder wrote, where codes above the range and every distance test show.
TEST_P(PackedOnTheProcessor, DamagedSameAsTheHost) {
  const Packed& p = GetParam();
  Bytes stream = xz_compress(p.data(std::min<size_t>(p.size, 256 << 10), 11), p.options);
  for (size_t at : {stream.size() / 5, stream.size() / 2, stream.size() * 4 / 5}) {
    Bytes damaged = stream;
    damaged[at] ^= 0x5A;
    damaged[at + 1] = (uint8_t)~damaged[at + 1];
    SCOPED_TRACE("damaged at " + std::to_string(at));
    expect_same_on_the_processor(damaged);
  }
}

INSTANTIATE_TEST_SUITE_P(Streams, PackedOnTheProcessor, ::testing::ValuesIn(packed_streams),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
