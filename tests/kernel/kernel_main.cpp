// The test kernel's checks and its report line. See README.md for the line format.
#include "boot/sysreg.h"
#include "tests/kernel/chosen_reader.hpp"
#include "tests/kernel/console.hpp"
#include "tests/kernel/crc32.hpp"
#include "tests/kernel/firmware/firmware_tables.hpp"
#include "tests/kernel/firmware/fw_cfg.hpp"
#include "tests/kernel/firmware/pci_config.hpp"
#include "tests/kernel/firmware/tpm_pcrs.hpp"
#include "tests/kernel/kernel_header.h"
#include "tests/kernel/kernel_state.hpp"
#include "tests/kernel/probe.hpp"
#include "tests/kernel/section_map.hpp"

namespace testkernel {
namespace {

constexpr uint32_t fdt_magic = 0xD00DFEED;
// A tree that claims to be larger is not dumped, and none of the firmware data is looked for
// either.
constexpr uint32_t fdt_dump_limit = 256 * 1024;
constexpr uint32_t fdt_header_bytes = 40;
constexpr uint32_t dtb_bytes_per_line = 64;
constexpr uint32_t largest_kernel = 0x04000000;
constexpr uint32_t memory_map_dump_limit = 64 * 1024;
constexpr uint64_t largest_initrd = 64 * 1024 * 1024;

// Exit status bits: zero when every check of the kernel itself passed.
constexpr uint32_t status_bytes_bad = 1;
// Each check has its own bit, so failures add up: r0 not zero with the MMU on gives 2 | 4 = 6.
constexpr uint32_t status_r0_not_zero = 2;
constexpr uint32_t status_mmu_or_dcache_on = 4;
constexpr uint32_t status_hyp_mmu_or_dcache_on = 8;
constexpr uint32_t status_unprivileged = 16;

// A plain read with no probe, so the address must be readable and word aligned.
uint32_t read_word(uint32_t address) {
    return *reinterpret_cast<const volatile uint32_t*>(address);
}

// Takes entry.pc as the address of the image's first byte. `stamped_size` is set before any check,
// so the report shows it for a bad image too.
bool bytes_intact(const EntryState& entry, uint32_t& stamped_size) {
    const auto* image = reinterpret_cast<const uint8_t*>(entry.pc);
    stamped_size = read_word(entry.pc + KERNEL_SIZE_OFFSET);
    const uint32_t code_size = static_cast<uint32_t>(__kernel_code_end - image);
    if (read_word(entry.pc + KERNEL_MAGIC_OFFSET) != KERNEL_MAGIC) return false;
    // The size is bounded before the CRC uses it, so a damaged stamp cannot send the CRC far past
    // the image.
    if (stamped_size < code_size || stamped_size > largest_kernel) return false;
    Crc32Table table;
    crc32_make_table(table);
    // The stamp was computed with its own CRC word as zero, so the sum runs over bytes 0x00 to
    // 0x0B, four zeros, then everything from 0x10 to the stamped end.
    uint32_t crc = crc32_feed(table, 0xFFFFFFFF, image, KERNEL_CRC_OFFSET);
    crc = crc32_feed_zeros(table, crc, 4);
    crc = crc32_feed(table, crc, image + KERNEL_HEADER_END, stamped_size - KERNEL_HEADER_END);
    return ~crc == read_word(entry.pc + KERNEL_CRC_OFFSET);
}

MapVerdict check_section_map(uint32_t kernel_address) {
    const uint32_t table = section_map_address(kernel_address);
    // Only the first and last words are probed before the table is read directly. A table that
    // cannot be read gives the same verdict as no table.
    if (!probe(table).ok || !probe(table + section_map_bytes - 4).ok) return MapVerdict::none;
    return classify_section_map(reinterpret_cast<const uint32_t*>(table), table);
}

// The tree's size when r2 points at a device tree small enough to dump, else 0.
uint32_t dumpable_tree_size(uint32_t address) {
    if (address == 0 || (address & 3) != 0) return 0;
    const Probe magic = probe(address);
    // Tree header fields are big endian and the kernel reads little endian, hence the swap.
    if (!magic.ok || __builtin_bswap32(magic.value) != fdt_magic) return 0;
    const Probe total = probe(address + 4);
    if (!total.ok) return 0;
    const uint32_t size = __builtin_bswap32(total.value);
    if (size < fdt_header_bytes || size > fdt_dump_limit) return 0;
    // Probes the word that holds the last byte: size 0x1002 gives offset 0x1001 & ~3 = 0x1000.
    if (!probe(address + ((size - 1) & ~3u)).ok) return 0;
    return size;
}

// "TAG <hex>" lines of `size` bytes from `address`, then "TAG-END".
void dump_bytes(const char* tag, uint32_t address, uint32_t size) {
    const auto* byte = reinterpret_cast<const volatile uint8_t*>(address);
    for (uint32_t offset = 0; offset < size; offset += dtb_bytes_per_line) {
        console_puts(tag);
        console_putc(' ');
        // The last line may be short: 100 bytes print as 64 and 36.
        const uint32_t end = offset + dtb_bytes_per_line < size ? offset + dtb_bytes_per_line : size;
        for (uint32_t i = offset; i < end; ++i) console_hex8(byte[i]);
        console_putc('\n');
    }
    console_puts(tag);
    console_puts("-END\n");
}

// The firmware road's memory map when "/chosen" names one that can be read.
void dump_memory_map(const uint8_t* tree, uint32_t size) {
    MemoryMapLocation map;
    if (!find_memory_map(tree, size, map)) return;
    // The size must be known not to be zero before map.size - 1 is used below.
    if (map.size == 0 || map.size > memory_map_dump_limit || (map.start & 3) != 0) return;
    if (!probe(map.start).ok || !probe(map.start + ((map.size - 1) & ~3u)).ok) return;
    dump_bytes("ORVANE-MMAP", map.start, map.size);
}

// Declared here because report_initrd uses it ahead of its definition.
void put_field(const char* name, uint32_t value);

// "ORVANE-INITRD start=... end=... crc=..." when "/chosen" names a RAM disk below
// 4 GiB that can be read, so the harness can compare its bytes with the file.
void report_initrd(const uint8_t* tree, uint32_t size) {
    uint64_t start = 0, end = 0;
    if (!find_chosen_u64(tree, size, "orvane,initrd-start", start)) return;
    if (!find_chosen_u64(tree, size, "orvane,initrd-end", end)) return;
    // The order is checked first, so end - start cannot wrap. An end of exactly 4 GiB is allowed,
    // since it lies one past the last byte.
    if (end <= start || end > 0x100000000ull || end - start > largest_initrd) return;
    const uint32_t first = static_cast<uint32_t>(start), bytes = static_cast<uint32_t>(end - start);
    // The RAM disk may start and end at any byte, so both probes round down to a word: bytes
    // 0x48000002 to 0x48000006 are probed at 0x48000000 and 0x48000004.
    if (!probe(first & ~3u).ok || !probe((first + bytes - 1) & ~3u).ok) return;
    Crc32Table table;
    crc32_make_table(table);
    // Starts from all ones and inverts at the end, the usual CRC-32 form, as bytes_intact does.
    const uint32_t crc = ~crc32_feed(table, 0xFFFFFFFF, reinterpret_cast<const uint8_t*>(first), bytes);
    console_puts("ORVANE-INITRD");
    put_field("start", first);
    put_field("end", static_cast<uint32_t>(end));
    put_field("crc", crc);
    console_putc('\n');
}

// The tree's used part, then what the firmware road named in "/chosen".
void dump_tree_and_firmware_data(uint32_t address, uint32_t size) {
    const auto* tree = reinterpret_cast<const uint8_t*>(address);
    // Only the dump is cut to the used part; the searches below get the full size.
    dump_bytes("ORVANE-DTB", address, tree_used_size(tree, size));
    dump_memory_map(tree, size);
    dump_firmware_tables(tree, size);
    report_initrd(tree, size);
    // The firmware road runs only on QEMU's virt machine, which has fw_cfg.
    uint32_t system_table = 0;
    // The table's address is not used; finding one shows that the firmware road ran, and fw_cfg is
    // touched only then.
    if (find_system_table(tree, size, system_table)) dump_fw_cfg_file("etc/ramfb");
    dump_pci_functions(tree, size);
    dump_tpm_pcrs(tree, size);
}

void put_field(const char* name, uint32_t value) {
    console_putc(' ');
    console_puts(name);
    console_putc('=');
    console_hex32(value);
}

// An absent register still prints its name, so the report line has the same fields in the same
// order at every privilege level.
void put_optional_field(const char* name, bool present, uint32_t value) {
    if (present) {
        put_field(name, value);
        return;
    }
    console_putc(' ');
    console_puts(name);
    console_puts("=none");
}

}  // namespace
}  // namespace testkernel

extern "C" uint32_t kernel_main(const testkernel::EntryState* entry_state) {
    using namespace testkernel;
    const EntryState& entry = *entry_state;
    const bool privileged = (entry.flags & entry_has_sctlr) != 0;
    const bool hyp = (entry.flags & entry_has_hsctlr) != 0;
    // The vectors go in ahead of the first probe(), which check_section_map makes. Without
    // privilege they are not installed, and every step that probes is skipped.
    if (privileged) probe_install_vectors(hyp ? 1 : 0);

    uint32_t stamped_size = 0;
    const bool intact = bytes_intact(entry, stamped_size);
    const MapVerdict map = privileged ? check_section_map(entry.pc) : MapVerdict::none;

    uint32_t status = 0;
    if (!intact) status |= status_bytes_bad;
    if (entry.r0 != 0) status |= status_r0_not_zero;
    if (!privileged) status |= status_unprivileged;
    // M is the MMU enable bit and C the data cache enable bit. The instruction cache bit is not
    // tested, so it may be on.
    if (privileged && (entry.sctlr & (SCTLR_M | SCTLR_C))) status |= status_mmu_or_dcache_on;
    if (hyp && (entry.hsctlr & (SCTLR_M | SCTLR_C))) status |= status_hyp_mmu_or_dcache_on;

    console_puts("ORVANE-KERNEL");
    put_field("pc", entry.pc);
    put_field("r0", entry.r0);
    put_field("r1", entry.r1);
    put_field("r2", entry.r2);
    put_field("cpsr", entry.cpsr);
    put_optional_field("sctlr", privileged, entry.sctlr);
    put_optional_field("hsctlr", hyp, entry.hsctlr);
    console_puts(intact ? " bytes=ok" : " bytes=bad");
    put_field("size", stamped_size);
    // The map verdict is only reported; it sets no status bit.
    console_puts(" map=");
    console_puts(map_verdict_name(map));
    put_field("status", status);
    console_putc('\n');

    if (privileged) {
        const uint32_t tree_size = dumpable_tree_size(entry.r2);
        // Comes after the report line, so the kernel's own results are already out if a dump stops
        // partway. Nothing found here changes the status.
        if (tree_size != 0) dump_tree_and_firmware_data(entry.r2, tree_size);
    }
    return status;
}
