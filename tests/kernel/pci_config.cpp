/*
 * Finds a PCI configuration window in a flattened device tree and prints the functions that answer
 * in it to the console. The tree walk takes the first node that has both the generic ECAM
 * compatible string and a usable reg, and the dump then steps through buses, devices and functions
 * inside that window. Device reads go through probe, so probe_install_vectors must have run; a
 * function whose first word aborts gets no line. The listing is framed by an opening and an
 * ORVANE-PCI-END line, and without a window nothing is printed.
 */
#include "tests/kernel/pci_config.hpp"

#include "tests/kernel/console.hpp"
#include "tests/kernel/probe.hpp"

namespace testkernel {
namespace {

constexpr uint32_t token_begin_node = 1;
constexpr uint32_t token_end_node = 2;
constexpr uint32_t token_prop = 3;
constexpr uint32_t token_nop = 4;
// ECAM address layout: 32 devices of 8 functions of 4 KiB each make 1 MiB per bus.
constexpr uint32_t ecam_bus_bytes = 1u << 20;
constexpr uint32_t ecam_function_bytes = 1u << 12;
constexpr uint32_t largest_bus_count = 256;

uint32_t be32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

// True only when the strings agree up to and including the NUL within `room`, so a mere prefix
// fails: "reg-names" differs from "reg" at index 3.
bool same_text(const uint8_t* a, const char* b, uint32_t room) {
    for (uint32_t i = 0; i < room; ++i) {
        if (a[i] != static_cast<uint8_t>(b[i])) return false;
        if (b[i] == '\0') return true;
    }
    return false;
}

uint32_t text_room(const uint8_t* text, uint32_t room) {  // length with its NUL, 0 if none
    for (uint32_t i = 0; i < room; ++i)
        if (text[i] == '\0') return i + 1;
    return 0;
}

// True when the string list holds `wanted` as one of its strings.
bool list_holds(const uint8_t* list, uint32_t length, const char* wanted) {
    uint32_t at = 0;
    while (at < length) {
        const uint32_t room = text_room(list + at, length - at);
        // A last string without its NUL ends the search, so nothing past `length` is read.
        if (room == 0) return false;
        if (same_text(list + at, wanted, room)) return true;
        at += room;
    }
    return false;
}

void put_field(const char* name, uint32_t value) {
    console_putc(' ');
    console_puts(name);
    console_putc('=');
    console_hex32(value);
}

void dump_function(uint32_t config, uint32_t bus, uint32_t device, uint32_t function) {
    const Probe id = probe(config);
    // A vendor ID of 0xFFFF is what an absent function reads as.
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

// The header words up to byte 39 are read before any check, so the caller must supply at least 40
// readable bytes. `window` is written only when the result is true.
bool find_ecam_window(const uint8_t* tree, uint32_t tree_size, EcamWindow& window) {
    const uint32_t struct_at = be32(tree + 8), struct_size = be32(tree + 36);
    const uint32_t strings_at = be32(tree + 12), strings_size = be32(tree + 32);
    // Comparing with the remainder avoids a sum that could wrap: 0x100 + 0xFFFFFF80 would come out
    // as 0x80 and pass.
    if (struct_at > tree_size || struct_size > tree_size - struct_at) return false;
    if (strings_at > tree_size || strings_size > tree_size - strings_at) return false;
    const uint8_t* p = tree + struct_at;
    const uint8_t* end = p + struct_size;
    const uint8_t* strings = tree + strings_at;
    // A node's properties come before its children: both are known by its first child.
    bool compatible = false, have_reg = false;
    EcamWindow reg;
    while (p + 4 <= end) {
        const uint32_t token = be32(p);
        p += 4;
        // Either token ends the property list of the current node, so this is where it is judged;
        // clearing both flags keeps one node's match from combining with another's reg.
        if (token == token_begin_node || token == token_end_node) {
            if (compatible && have_reg) {
                window = reg;
                return true;
            }
            compatible = have_reg = false;
            if (token == token_begin_node) {
                const uint32_t room = text_room(p, static_cast<uint32_t>(end - p));
                if (room == 0) return false;
                // Names are padded to whole words: "pci@0" takes 6 bytes with its NUL, so p moves
                // by 8.
                p += (room + 3) & ~3u;
            }
        } else if (token == token_prop) {
            if (p + 8 > end) return false;
            const uint32_t size = be32(p), name_at = be32(p + 4);
            p += 8;
            if (size > static_cast<uint32_t>(end - p) || name_at >= strings_size) return false;
            const uint32_t name_room = strings_size - name_at;
            if (same_text(strings + name_at, "compatible", name_room))
                compatible = list_holds(p, size, "pci-host-ecam-generic");
            // Only the first entry is used, read as a two-cell base and a two-cell size; a reg
            // shorter than those 16 bytes is ignored.
            if (same_text(strings + name_at, "reg", name_room) && size >= 16) {
                reg.base = (uint64_t(be32(p)) << 32) | be32(p + 4);
                reg.size = (uint64_t(be32(p + 8)) << 32) | be32(p + 12);
                have_reg = true;
            }
            p += (size + 3) & ~3u;
        } else if (token != token_nop) {
            break;
        }
    }
    return false;
}

void dump_pci_functions(const uint8_t* tree, uint32_t tree_size) {
    EcamWindow window;
    if (!find_ecam_window(tree, tree_size, window)) return;
    // Probes take 32-bit addresses, so the window must end at or below 4 GiB; one that starts
    // higher is reported as unread.
    const bool reachable = (window.base >> 32) == 0 && window.size != 0 && window.base + window.size <= (1ull << 32);
    console_puts("ORVANE-PCI");
    put_field("ecam-high", static_cast<uint32_t>(window.base >> 32));
    put_field("ecam", static_cast<uint32_t>(window.base));
    put_field("size", static_cast<uint32_t>(window.size));
    console_puts(reachable ? " read\n" : " unread\n");
    if (reachable) {
        // Counts whole buses only: a 16 MiB window gives 16. The cap holds because a bus number
        // has 8 bits.
        uint32_t buses = static_cast<uint32_t>(window.size / ecam_bus_bytes);
        if (buses > largest_bus_count) buses = largest_bus_count;
        const uint32_t base = static_cast<uint32_t>(window.base);
        for (uint32_t bus = 0; bus < buses; ++bus)
            for (uint32_t device = 0; device < 32; ++device) {
                const uint32_t config = base + bus * ecam_bus_bytes + (device << 15);
                dump_function(config, bus, device, 0);
                const Probe header = probe(config + 0x0C);
                // Bit 23 here is the multi-function flag. The vendor ID is tested again because an
                // absent function 0 reads as all ones, which would look like that flag and cause
                // seven needless probes.
                if (!header.ok || (probe(config).value & 0xFFFF) == 0xFFFF || !(header.value & 0x00800000)) continue;
                for (uint32_t function = 1; function < 8; ++function)
                    dump_function(config + function * ecam_function_bytes, bus, device, function);
            }
    }
    console_puts("ORVANE-PCI-END\n");
}

}  // namespace testkernel
