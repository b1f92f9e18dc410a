// The padded, stamped kernels: what the kernel and the boot image rely on.
#include <gtest/gtest.h>
#include <lzma.h>

#include <cstring>
#include <vector>

#include "tests/kernel/kernel_header.h"
#include "tests/kernel/padding.hpp"

namespace {

// The copy allows any offset, aligned or not. It reads in host byte order, so comparing with the
// little-endian stamp presumes a little-endian host.
uint32_t word_at(const std::vector<uint8_t>& bytes, size_t offset) {
    uint32_t value;
    std::memcpy(&value, bytes.data() + offset, 4);
    return value;
}

// A stand-in for the raw kernel: a branch, the unstamped header, some code.
std::vector<uint8_t> raw_kernel(size_t size = 1000) {
    std::vector<uint8_t> kernel(size);
    for (size_t i = 0; i < size; ++i) kernel[i] = static_cast<uint8_t>(i * 7 + 3);
    // These four words take 16 bytes, so `size` must be at least 16. The branch goes to 0 + 8 + 2
    // * 4 = 16, just past them.
    const uint32_t head[4] = {0xEA000002, KERNEL_MAGIC, 0, 0};
    std::memcpy(kernel.data(), head, sizeof head);
    return kernel;
}

// An independent CRC32 (liblzma's) over the file with the CRC word zeroed.
uint32_t reference_crc(std::vector<uint8_t> kernel) {
    // The vector is passed by value, so the caller's stamped copy keeps its CRC word.
    std::memset(kernel.data() + KERNEL_CRC_OFFSET, 0, 4);
    return lzma_crc32(kernel.data(), kernel.size(), 0);
}

size_t xz_size(const std::vector<uint8_t>& data, bool arm_filter) {
    lzma_options_lzma lzma;
    lzma_lzma_preset(&lzma, 6);
    lzma_filter filters[3];
    int n = 0;
    // The ARM filter may only stand before LZMA2, which must close the chain; LZMA_VLI_UNKNOWN
    // marks the end of the array.
    if (arm_filter) filters[n++] = {LZMA_FILTER_ARM, nullptr};
    filters[n++] = {LZMA_FILTER_LZMA2, &lzma};
    filters[n] = {LZMA_VLI_UNKNOWN, nullptr};
    // Half as much again plus 4096 bytes leaves room for data that does not compress.
    std::vector<uint8_t> out(data.size() + data.size() / 2 + 4096);
    size_t out_pos = 0;
    EXPECT_EQ(lzma_stream_buffer_encode(filters, LZMA_CHECK_NONE, nullptr, data.data(), data.size(),
                                        out.data(), &out_pos, out.size()),
              LZMA_OK);
    return out_pos;
}

TEST(TestKernelStamp, WritesLengthAndCrcOfTheWholeFile) {
    // 16 is the smallest size raw_kernel can make, and 4099 leaves three bytes after the last
    // whole word, which the CRC must cover too.
    for (size_t size : {size_t(16), size_t(1000), size_t(4099)}) {
        std::vector<uint8_t> kernel = raw_kernel(size);
        ASSERT_EQ(testkernel::stamp_kernel(kernel), "");
        EXPECT_EQ(word_at(kernel, KERNEL_SIZE_OFFSET), size);
        EXPECT_EQ(word_at(kernel, KERNEL_CRC_OFFSET), reference_crc(kernel)) << size;
        EXPECT_EQ(word_at(kernel, KERNEL_MAGIC_OFFSET), uint32_t(KERNEL_MAGIC));
    }
}

TEST(TestKernelStamp, AnyChangedByteChangesTheCrc) {
    std::vector<uint8_t> kernel = raw_kernel();
    ASSERT_EQ(testkernel::stamp_kernel(kernel), "");
    const uint32_t stamped = word_at(kernel, KERNEL_CRC_OFFSET);
    // The CRC word is left out, since it is taken as zero and a change there would not show.
    // Calling stamp_kernel again would rewrite the damaged size word, hence kernel_crc32.
    for (size_t offset : {size_t(0), size_t(KERNEL_SIZE_OFFSET), size_t(KERNEL_HEADER_END), kernel.size() - 1}) {
        std::vector<uint8_t> damaged = kernel;
        damaged[offset] ^= 0x40;
        EXPECT_NE(testkernel::kernel_crc32(damaged), stamped) << offset;
    }
}

TEST(TestKernelStamp, RefusesFilesThatAreNoTestKernel) {
    // The 64 zero bytes are long enough and fail on the magic; the three bytes below fail on
    // length, before the magic is read.
    std::vector<uint8_t> foreign(64, 0);
    EXPECT_NE(testkernel::stamp_kernel(foreign), "");
    std::vector<uint8_t> tiny = {1, 2, 3};
    EXPECT_NE(testkernel::stamp_kernel(tiny), "");
}

TEST(TestKernelPadding, ReachesTheSizeKeepsTheKernelAndIsDeterministic) {
    // 1001 rounds up to 1004, so bytes 1001 to 1003 stay zero and the filler starts at 1004.
    const std::vector<uint8_t> base = raw_kernel(1001);  // an odd length: padding starts aligned
    std::vector<uint8_t> first = base, second = base;
    ASSERT_EQ(testkernel::pad_kernel(first, 1 << 20), "");
    ASSERT_EQ(testkernel::pad_kernel(second, 1 << 20), "");
    ASSERT_EQ(first.size(), size_t(1) << 20);
    EXPECT_TRUE(std::equal(base.begin(), base.end(), first.begin()));
    EXPECT_EQ(first, second);
}

TEST(TestKernelPadding, RefusesSizesItCannotMake) {
    std::vector<uint8_t> kernel = raw_kernel(1000);
    // One byte too small, then 2 modulo 4, then above 64 MiB. Each is refused before the resize,
    // so the kernel still has 1000 bytes for the next call.
    EXPECT_NE(testkernel::pad_kernel(kernel, 999), "");
    EXPECT_NE(testkernel::pad_kernel(kernel, 4098), "");
    EXPECT_NE(testkernel::pad_kernel(kernel, size_t(65) << 20), "");
}

// The filler is there to exercise the branch filter: many BL instructions whose
// targets lie inside the file, and a stream that the ARM filter makes smaller.
TEST(TestKernelPadding, IsRichInBranchesThatTheArmFilterCompresses) {
    std::vector<uint8_t> kernel = raw_kernel(1000);
    ASSERT_EQ(testkernel::pad_kernel(kernel, 2 << 20), "");
    size_t bl = 0, words = 0, bl_inside = 0;
    // 1000 is a multiple of 4, so this scan reads the same words that pad_kernel wrote.
    for (size_t offset = 1000; offset + 4 <= kernel.size(); offset += 4, ++words) {
        const uint32_t word = word_at(kernel, offset);
        if ((word >> 24) != 0xEB) continue;
        ++bl;
        // The left shift drops the opcode; the signed right shift by 6 extends the sign and
        // multiplies by 4. 0xEBFFFFFE gives -8, which with the 8 added below is a branch to
        // itself.
        const int32_t displacement = int32_t(word << 8) >> 6;
        const int64_t target = int64_t(offset) + 8 + displacement;
        if (target >= 0 && target < int64_t(kernel.size())) ++bl_inside;
    }
    EXPECT_GT(bl, words / 4);
    // Random literal words can also begin with 0xEB and point outside the file, so a tenth is
    // allowed to miss.
    EXPECT_GT(bl_inside, bl * 9 / 10);
    const size_t plain = xz_size(kernel, false), filtered = xz_size(kernel, true);
    EXPECT_LT(filtered, plain * 9 / 10) << "plain " << plain << ", with the ARM filter " << filtered;
    EXPECT_LT(plain, kernel.size() / 2) << "the filler should compress like code does";
}

}  // namespace
