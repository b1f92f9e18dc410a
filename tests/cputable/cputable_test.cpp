// The processor-type table as the boot image carries it: the rows are read from
// the image bytes at cpu_type_table, each slot is decoded (a pc-relative branch
// or a plain return) and its target named through the image's symbol listing.
//
// Usage: cputable_test [image syms]   (default: the cross build's boot image)
// syms is `nm -n` output, "ADDR TYPE NAME" per line, addresses = file offsets.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string image_path = ORVANE_ARM_DIR "/image/orvane.img";
std::string syms_path = ORVANE_ARM_DIR "/image/orvane.img.syms";

constexpr int row_count = 19;
constexpr uint32_t row_size = 20;
constexpr uint32_t insn_return = 0xE1A0F00E;       // mov pc, lr
constexpr uint32_t insn_nop = 0xE320F000;          // nop
constexpr uint32_t insn_mov_r0_r0 = 0xE1A00000;    // mov r0, r0
constexpr uint32_t insn_return_after_read = 0xE04EF020;  // sub pc, lr, r0, lsr #32
constexpr uint32_t insn_write_sctlr = 0xEE010F10;  // mcr p15, 0, r0, c1, c0, 0
constexpr uint32_t insn_read_sctlr = 0xEE110F10;   // mrc p15, 0, r0, c1, c0, 0

const std::set<std::string> family_routines = {
    "v4_on",     "v4_off",      "v4_clean",     "v5tej_clean",  "v6_on",
    "v6_clean",  "v7_on",       "v7_off",       "v7_clean",     "fa526_on",
    "fa526_clean", "mpu74x_on", "mpu74x_off",   "mpu74x_clean", "mpu94x_on",
    "mpu94x_off", "mpu94x_clean"};

// Code order from the enable operation to the last clean routine.
const std::vector<std::string> layout_order = {
    "cpuops_enable_caches", "mpu94x_on", "mpu74x_on", "build_section_map", "v6_on",
    "v4_on", "v7_on", "fa526_on", "mmu_switch_on", "cpuops_dispatch", "cpu_type_table",
    "cpuops_disable_caches", "mpu94x_off", "mpu74x_off", "v4_off", "v7_off",
    "cpuops_clean_range", "mpu94x_clean", "fa526_clean", "v6_clean", "v7_clean",
    "v5tej_clean", "v4_clean", "mpu74x_clean"};

bool is_nop(uint32_t insn) { return insn == insn_nop || insn == insn_mov_r0_r0; }

struct Image {
  std::vector<uint8_t> bytes;
  std::map<std::string, uint32_t> address_of;
  std::multimap<uint32_t, std::string> names_at;
  std::string error;

  bool has(const std::string& name) const { return address_of.count(name) != 0; }

  uint32_t word(uint32_t offset) const {
    if (offset + 4 > bytes.size()) {
      ADD_FAILURE() << "read past the image end at 0x" << std::hex << offset;
      return 0;
    }
    return uint32_t(bytes[offset]) | uint32_t(bytes[offset + 1]) << 8 |
           uint32_t(bytes[offset + 2]) << 16 | uint32_t(bytes[offset + 3]) << 24;
  }

  // The routine that starts exactly at `address`, family names first.
  std::string routine_at(uint32_t address) const {
    auto [first, last] = names_at.equal_range(address);
    std::string any;
    for (auto it = first; it != last; ++it) {
      if (family_routines.count(it->second)) return it->second;
      if (any.empty()) any = it->second;
    }
    if (!any.empty()) return any;
    char buf[32];
    std::snprintf(buf, sizeof buf, "<0x%x>", address);
    return buf;
  }

  // A slot as the table walk runs it: "-" for a plain return, else the name
  // of the branch target.
  std::string slot(uint32_t offset) const {
    uint32_t insn = word(offset);
    if (insn == insn_return) return "-";
    if ((insn & 0xFF000000) == 0xEA000000) {  // B, always
      int32_t displacement = int32_t(insn << 8) >> 6;  // imm24 * 4, signed
      return routine_at(offset + 8 + uint32_t(displacement));
    }
    char buf[32];
    std::snprintf(buf, sizeof buf, "<insn 0x%08x>", insn);
    return buf;
  }
};

Image load_image() {
  Image image;
  std::ifstream bin(image_path, std::ios::binary);
  if (!bin) {
    image.error = "cannot read " + image_path;
    return image;
  }
  image.bytes.assign(std::istreambuf_iterator<char>(bin), {});

  std::ifstream syms(syms_path);
  if (!syms) {
    image.error = "cannot read " + syms_path;
    return image;
  }
  std::string line;
  while (std::getline(syms, line)) {
    std::istringstream fields(line);
    std::string address, type, name;
    if (!(fields >> address >> type >> name) || name[0] == '$') continue;
    uint32_t value = uint32_t(std::stoul(address, nullptr, 16));
    image.address_of[name] = value;
    image.names_at.emplace(value, name);
  }
  if (!image.has("cpu_type_table")) image.error = "no cpu_type_table in " + syms_path;
  return image;
}

class CpuTable : public testing::Test {
 protected:
  static void SetUpTestSuite() { image_ = new Image(load_image()); }
  static void TearDownTestSuite() { delete image_; }

  void SetUp() override { ASSERT_TRUE(image_->error.empty()) << image_->error; }

  static const Image& image() { return *image_; }
  static uint32_t table() { return image_->address_of.at("cpu_type_table"); }
  static uint32_t row_offset(int row) { return table() + uint32_t(row - 1) * row_size; }

 private:
  static Image* image_;
};
Image* CpuTable::image_ = nullptr;

TEST_F(CpuTable, EverySlotBranchesToTheStartOfAFamilyRoutineOrReturns) {
  for (int row = 1; row <= row_count; ++row) {
    for (uint32_t slot : {8u, 12u, 16u}) {
      std::string target = image().slot(row_offset(row) + slot);
      EXPECT_TRUE(target == "-" || family_routines.count(target))
          << "row " << row << ", slot " << slot << ": " << target;
    }
  }
}

// A processor and what the walk over the image's table gives it: the first row
// where (MIDR ^ id) & mask == 0, and the routine each of the three slots reaches.
struct WalkCase {
  const char* cpu;
  uint32_t midr;
  int row;
  const char* on;
  const char* off;
  const char* clean;
};

void PrintTo(const WalkCase& c, std::ostream* os) { *os << c.cpu; }

class CpuTableWalk : public CpuTable, public testing::WithParamInterface<WalkCase> {};

TEST_P(CpuTableWalk, FirstMatchingRowNamesTheRoutines) {
  const WalkCase& c = GetParam();
  int row = 0;
  for (int r = 1; r <= row_count && row == 0; ++r) {
    uint32_t id = image().word(row_offset(r));
    uint32_t mask = image().word(row_offset(r) + 4);
    if (((c.midr ^ id) & mask) == 0) row = r;
  }
  ASSERT_EQ(row, c.row) << "MIDR 0x" << std::hex << c.midr;
  uint32_t base = row_offset(row);
  EXPECT_EQ(image().slot(base + 8), c.on) << "caches on";
  EXPECT_EQ(image().slot(base + 12), c.off) << "caches off";
  EXPECT_EQ(image().slot(base + 16), c.clean) << "clean";
}

INSTANTIATE_TEST_SUITE_P(
    Processors, CpuTableWalk,
    testing::Values(
        // ARMv7 and later, through the CPUID scheme (row 18)
        WalkCase{"cortex_a15", 0x414FC0F0, 18, "v7_on", "v7_off", "v7_clean"},
        WalkCase{"cortex_a7", 0x410FC075, 18, "v7_on", "v7_off", "v7_clean"},
        WalkCase{"cortex_a8", 0x410FC080, 18, "v7_on", "v7_off", "v7_clean"},
        WalkCase{"cortex_a9", 0x413FC090, 18, "v7_on", "v7_off", "v7_clean"},
        WalkCase{"other_implementer_v7", 0x510F04D0, 18, "v7_on", "v7_off", "v7_clean"},
        // ARM1176 reports architecture 0xF: its ARM11 part number does not
        // make it skip to row 17's routines
        WalkCase{"arm1176_cpuid_scheme", 0x410FB767, 18, "v7_on", "v7_off", "v7_clean"},
        WalkCase{"marvell_pj4_cpuid_scheme", 0x560F5810, 18, "v7_on", "v7_off", "v7_clean"},
        // ARMv6 with an ARM11 part number
        WalkCase{"arm1136_r0", 0x4107B362, 17, "v6_on", "v4_off", "v6_clean"},
        WalkCase{"arm1136_r1", 0x4117B363, 17, "v6_on", "v4_off", "v6_clean"},
        // ARM926 hits its own row before the generic ARMv5TEJ one
        WalkCase{"arm926", 0x41069265, 6, "v4_on", "v4_off", "v5tej_clean"},
        WalkCase{"arm1026_v5tej", 0x4106A262, 16, "v4_on", "v4_off", "v5tej_clean"},
        WalkCase{"arm920_v4t", 0x41129200, 14, "v4_on", "v4_off", "v4_clean"},
        WalkCase{"xscale_v5te", 0x69052D06, 15, "v4_on", "v4_off", "v4_clean"},
        // StrongARM
        WalkCase{"sa110", 0x4401A102, 8, "v4_on", "v4_off", "v4_clean"},
        WalkCase{"sa110_part_a11", 0x4401A111, 8, "v4_on", "v4_off", "v4_clean"},
        WalkCase{"sa1100", 0x6901B119, 9, "v4_on", "v4_off", "v4_clean"},
        // Marvell ARMv5TE
        WalkCase{"marvell_69x", 0x56056931, 10, "v4_on", "v4_off", "v4_clean"},
        WalkCase{"marvell_variant1_8xx", 0x56158040, 11, "v4_on", "v4_off", "v5tej_clean"},
        WalkCase{"marvell_feroceon", 0x56251311, 12, "v4_on", "v4_off", "v5tej_clean"},
        // Faraday: revision bit 0 and an odd architecture are part of the match
        WalkCase{"fa526", 0x66015261, 13, "fa526_on", "v4_off", "fa526_clean"},
        WalkCase{"fa526_even_revision", 0x66015260, 19, "-", "-", "-"},
        // Protection units; the ARM946 (ARMv5TE) is caught by the 0x94x row
        WalkCase{"arm740t", 0x41807400, 4, "mpu74x_on", "mpu74x_off", "mpu74x_clean"},
        WalkCase{"arm940t", 0x41129400, 5, "mpu94x_on", "mpu94x_off", "mpu94x_clean"},
        WalkCase{"arm946", 0x41059461, 5, "mpu94x_on", "mpu94x_off", "mpu94x_clean"},
        // ARM7 and older: caches left alone, except the ARM720T
        WalkCase{"arm720t", 0x41807200, 3, "v4_on", "v4_off", "-"},
        WalkCase{"arm610", 0x41560610, 1, "-", "-", "-"},
        WalkCase{"arm710a", 0x41047100, 2, "-", "-", "-"},
        WalkCase{"arm7tdmi", 0x41807100, 7, "-", "-", "-"},
        WalkCase{"other_implementer_7xx", 0x44007000, 7, "-", "-", "-"},
        // Nothing known: the last row takes every processor
        WalkCase{"unknown_implementer", 0x12340000, 19, "-", "-", "-"},
        WalkCase{"armv5t_architecture_4", 0x41041000, 19, "-", "-", "-"},
        WalkCase{"all_zero", 0x00000000, 19, "-", "-", "-"}),
    [](const testing::TestParamInfo<WalkCase>& info) { return std::string(info.param.cpu); });

// The firmware road cleans one range from cpuops_dispatch to its join routine,
// and mmu_switch_on relies on cache-line placement: the order and the padding
// are part of the contract.
TEST_F(CpuTable, RoutinesLieInCodeOrder) {
  std::vector<std::string> order = layout_order;
  for (const char* next : {"kernel_handoff_vectors", "uefi_join_boot"})
    if (image().has(next)) order.push_back(next);
  for (size_t i = 0; i < order.size(); ++i) {
    ASSERT_TRUE(image().has(order[i])) << order[i];
    if (i > 0) {
      EXPECT_LT(image().address_of.at(order[i - 1]), image().address_of.at(order[i]))
          << order[i - 1] << " before " << order[i];
    }
  }
  // v6_on has no return or branch of its own: it runs on into v4_on.
  for (uint32_t at = image().address_of.at("v6_on"); at < image().address_of.at("v4_on");
       at += 4) {
    uint32_t insn = image().word(at);
    EXPECT_NE(insn, insn_return) << "at 0x" << std::hex << at;
    EXPECT_NE(insn & 0x0E000000, 0x0A000000u) << "branch at 0x" << std::hex << at;
  }
}

TEST_F(CpuTable, TableIsFollowedByNopsUpToALineBoundary) {
  uint32_t disable = image().address_of.at("cpuops_disable_caches");
  uint32_t table_end = table() + row_count * row_size;
  EXPECT_EQ(disable % 32, 0u);
  ASSERT_LE(table_end, disable);
  EXPECT_LT(disable - table_end, 32u);
  for (uint32_t at = table_end; at < disable; at += 4)
    EXPECT_TRUE(is_nop(image().word(at))) << "at 0x" << std::hex << at;
}

TEST_F(CpuTable, LastCleanRoutineIsPaddedToALineBoundary) {
  uint32_t start = image().address_of.at("mpu74x_clean");
  uint32_t at = start;
  while (at < start + 64 && image().word(at) != insn_return) at += 4;  // final return
  ASSERT_LT(at, start + 64) << "no return in mpu74x_clean";
  for (at += 4; at % 32 != 0; at += 4)
    EXPECT_TRUE(is_nop(image().word(at))) << "at 0x" << std::hex << at;
  if (image().has("kernel_handoff_vectors")) {
    EXPECT_EQ(image().address_of.at("kernel_handoff_vectors"), at);
  }
}

TEST_F(CpuTable, MmuSwitchOnWritesAndReadsSctlrAtTheStartOfALine) {
  uint32_t start = image().address_of.at("mmu_switch_on");
  uint32_t at = start;
  while (at < start + 64 && image().word(at) != insn_return_after_read) at += 4;
  ASSERT_LT(at, start + 64) << "no return through the read-back value";
  EXPECT_EQ((at - 8) % 32, 0u);
  EXPECT_EQ(image().word(at - 8), insn_write_sctlr);
  EXPECT_EQ(image().word(at - 4), insn_read_sctlr);
  // Nothing but nops between mmu_switch_on's tail and the dispatch.
  for (at += 4; at < image().address_of.at("cpuops_dispatch"); at += 4)
    EXPECT_TRUE(is_nop(image().word(at))) << "at 0x" << std::hex << at;
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (argc == 3) {
    image_path = argv[1];
    syms_path = argv[2];
  } else if (argc != 1) {
    std::fprintf(stderr, "usage: %s [image syms]\n", argv[0]);
    return 2;
  }
  return RUN_ALL_TESTS();
}
