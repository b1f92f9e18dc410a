/*
 * Walks the configuration space behind the tree's ECAM window and prints a line for each function
 * that answers. dump_pci_functions checks that 32-bit addresses reach the window, then works out a
 * configuration address for each bus and device and hands it to dump_function. Every read goes
 * through probe(), and a failed ID read counts as an absent function.
 */
#include "tests/kernel/firmware/pci_config.hpp"

#include "tests/kernel/console.hpp"
#include "tests/kernel/probe.hpp"
#include "tests/kernel/firmware/tree_nodes.hpp"

namespace testkernel {
namespace {

constexpr uint32_t ecam_bus_bytes = 1u << 20;
constexpr uint32_t ecam_function_bytes = 1u << 12;
constexpr uint32_t largest_bus_count = 256;

void put_field(const char* name, uint32_t value) {
    console_putc(' ');
    console_puts(name);
    console_putc('=');
    console_hex32(value);
}

void dump_function(uint32_t config, uint32_t bus, uint32_t device, uint32_t function) {
    const Probe id = probe(config);
    // The low half is the vendor ID, which reads as 0xFFFF where no function exists.
    if (!id.ok || (id.value & 0xFFFF) == 0xFFFF) return;
    console_puts("ORVANE-PCI-FN");
    // Bus 1, device 2, function 3 gives 0x100 | 0x10 | 3 = 0x113.
    put_field("bdf", (bus << 8) | (device << 3) | function);
    put_field("id", id.value);
    put_field("class", probe(config + 0x08).value >> 16);
    put_field("command", probe(config + 0x04).value & 0xFFFF);
    put_field("header", (probe(config + 0x0C).value >> 16) & 0xFF);
    console_putc('\n');
}

}  // namespace

void dump_pci_functions(const uint8_t* tree, uint32_t tree_size) {
    RegRange window;
    if (!find_compatible_range(tree, tree_size, "pci-host-ecam-generic", window)) return;
    const bool reachable = (window.base >> 32) == 0 && window.size != 0 && window.base + window.size <= (1ull << 32);
    console_puts("ORVANE-PCI");
    put_field("ecam-high", static_cast<uint32_t>(window.base >> 32));
    put_field("ecam", static_cast<uint32_t>(window.base));
    put_field("size", static_cast<uint32_t>(window.size));
    console_puts(reachable ? " read\n" : " unread\n");
    if (reachable) {
        // A window of 0x10000000 bytes gives 256 buses; a partial bus at the end is not walked.
        uint32_t buses = static_cast<uint32_t>(window.size / ecam_bus_bytes);
        if (buses > largest_bus_count) buses = largest_bus_count;
        const uint32_t base = static_cast<uint32_t>(window.base);
        for (uint32_t bus = 0; bus < buses; ++bus)
            for (uint32_t device = 0; device < 32; ++device) {
                const uint32_t config = base + bus * ecam_bus_bytes + (device << 15);
                dump_function(config, bus, device, 0);
                const Probe header = probe(config + 0x0C);
                // Bit 23 of this word is the top bit of the header type, set on a multi-function
                // device. Without it functions 1 to 7 are skipped, as a single-function device may
                // answer at those numbers too.
                if (!header.ok || (probe(config).value & 0xFFFF) == 0xFFFF || !(header.value & 0x00800000)) continue;
                for (uint32_t function = 1; function < 8; ++function)
                    dump_function(config + function * ecam_function_bytes, bus, device, function);
            }
    }
    console_puts("ORVANE-PCI-END\n");
}

}  // namespace testkernel
