#include "tests/kernel/padding.hpp"

#include <algorithm>
#include <cstring>

#include "tests/kernel/crc32.hpp"
#include "tests/kernel/kernel_header.h"

namespace testkernel {
namespace {

class Xorshift32 {
public:
    explicit Xorshift32(uint32_t seed) : state_(seed) {}
    uint32_t next() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        return state_;
    }
    uint32_t below(uint32_t bound) { return next() % bound; }

private:
    uint32_t state_;
};

// Common A32 instructions; the ones marked with an offset field get varied offsets.
struct Instruction {
    uint32_t word;
    bool varies_offset;
};

constexpr Instruction vocabulary[] = {
    {0xE92D4010, false},  // push {r4, lr}
    {0xE8BD8010, false},  // pop {r4, pc}
    {0xE92D41F0, false},  // push {r4-r8, lr}
    {0xE8BD81F0, false},  // pop {r4-r8, pc}
    {0xE12FFF1E, false},  // bx lr
    {0xE1A00000, false},  // nop
    {0xE3A00000, false},  // mov r0, #0
    {0xE3A00001, false},  // mov r0, #1
    {0xE1A00004, false},  // mov r0, r4
    {0xE1A01005, false},  // mov r1, r5
    {0xE1A04000, false},  // mov r4, r0
    {0xE3500000, false},  // cmp r0, #0
    {0xE1520003, false},  // cmp r2, r3
    {0xE3130001, false},  // tst r3, #1
    {0xE2800001, false},  // add r0, r0, #1
    {0xE2411001, false},  // sub r1, r1, #1
    {0xE0833002, false},  // add r3, r3, r2
    {0xE24DD008, false},  // sub sp, sp, #8
    {0xE28DD008, false},  // add sp, sp, #8
    {0x0A000003, false},  // beq .+20
    {0x1AFFFFF9, false},  // bne .-20
    {0xE5903000, true},   // ldr r3, [r0, #n]
    {0xE5803000, true},   // str r3, [r0, #n]
    {0xE5942000, true},   // ldr r2, [r4, #n]
    {0xE5842000, true},   // str r2, [r4, #n]
    {0xE59F3000, true},   // ldr r3, [pc, #n]
    {0xE5D32000, true},   // ldrb r2, [r3, #n]
    {0xE58D0000, true},   // str r0, [sp, #n]
    {0xE59D0000, true},   // ldr r0, [sp, #n]
};
constexpr uint32_t vocabulary_size = sizeof(vocabulary) / sizeof(vocabulary[0]);

constexpr uint32_t bl_always = 0xEB000000;
constexpr uint32_t branch_targets = 4096;

uint32_t bl_to(uint32_t from, uint32_t to) {
    return bl_always | (((to - (from + 8)) >> 2) & 0x00FFFFFF);
}

void put_word(std::vector<uint8_t>& bytes, uint32_t offset, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t get_word(const std::vector<uint8_t>& bytes, uint32_t offset) {
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value |= uint32_t(bytes[offset + i]) << (8 * i);
    return value;
}

}  // namespace

std::string pad_kernel(std::vector<uint8_t>& kernel, size_t size) {
    if (size < kernel.size()) return "requested size is smaller than the kernel";
    if (size % 4 != 0) return "requested size is not a multiple of 4";
    if (size > 0x04000000) return "requested size is larger than 64 MiB";
    const uint32_t start = (static_cast<uint32_t>(kernel.size()) + 3) & ~3u;
    kernel.resize(size, 0);
    if (start >= size) return {};

    Xorshift32 rng(0x0A17C0DE);
    const uint32_t words = static_cast<uint32_t>(size - start) / 4;
    std::vector<uint32_t> targets(branch_targets);
    for (uint32_t& target : targets) target = start + 4 * rng.below(words);
    std::sort(targets.begin(), targets.end());

    uint32_t offset = start;
    while (offset < size) {
        const uint32_t pick = rng.below(100);
        if (pick < 35) {
            put_word(kernel, offset, bl_to(offset, targets[rng.below(branch_targets)]));
            offset += 4;
        } else if (pick < 89) {
            const Instruction& insn = vocabulary[rng.below(vocabulary_size)];
            put_word(kernel, offset, insn.varies_offset ? insn.word | (4 * rng.below(16)) : insn.word);
            offset += 4;
        } else if (pick < 90 && offset - start >= 256) {
            // A run copied from anywhere before, its calls still reaching the same
            // functions (as inlined code does): long matches once the ARM filter has
            // turned the calls into absolute targets.
            const uint32_t run = 4 * (8 + rng.below(57));
            const uint32_t from = start + 4 * rng.below((offset - start - run / 2) / 4);
            for (uint32_t i = 0; i < run && offset < size && from + i < offset; i += 4, offset += 4) {
                const uint32_t word = get_word(kernel, from + i);
                const bool call = (word >> 24) == (bl_always >> 24);
                const uint32_t target = from + i + 8 + static_cast<uint32_t>(int32_t(word << 8) >> 6);
                put_word(kernel, offset, call ? bl_to(offset, target) : word);
            }
        } else {
            put_word(kernel, offset, rng.next());  // literal-pool data
            offset += 4;
        }
    }
    return {};
}

uint32_t kernel_crc32(const std::vector<uint8_t>& kernel) {
    Crc32Table table;
    crc32_make_table(table);
    uint32_t crc = crc32_feed(table, 0xFFFFFFFF, kernel.data(), KERNEL_CRC_OFFSET);
    crc = crc32_feed_zeros(table, crc, 4);
    crc = crc32_feed(table, crc, kernel.data() + KERNEL_HEADER_END, kernel.size() - KERNEL_HEADER_END);
    return ~crc;
}

std::string stamp_kernel(std::vector<uint8_t>& kernel) {
    if (kernel.size() < KERNEL_HEADER_END || get_word(kernel, KERNEL_MAGIC_OFFSET) != KERNEL_MAGIC)
        return "input is not a test kernel (no OVTK header)";
    put_word(kernel, KERNEL_SIZE_OFFSET, static_cast<uint32_t>(kernel.size()));
    put_word(kernel, KERNEL_CRC_OFFSET, kernel_crc32(kernel));
    return {};
}

}  // namespace testkernel
