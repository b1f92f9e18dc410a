/*
 * Sends one fixed PCR read command to the TPM through memory-mapped TIS registers and prints the
 * raw response in hex. dump_tpm_pcrs finds and probes the register block, and transact then runs
 * the exchange in the order TIS asks for: claim the locality, make the TPM ready, write the
 * command, start it, read the response, release. The host decodes the response; here only its
 * length field is read.
 */
#include "tests/kernel/firmware/tpm_pcrs.hpp"

#include "tests/kernel/console.hpp"
#include "tests/kernel/probe.hpp"
#include "tests/kernel/firmware/tree_nodes.hpp"

namespace testkernel {
namespace {

// Locality 0 of the TIS register set.
constexpr uint32_t tis_access = 0x00;
constexpr uint32_t tis_status = 0x18;
constexpr uint32_t tis_fifo = 0x24;
constexpr uint8_t access_request_use = 0x02;
constexpr uint8_t access_active_locality = 0x20;
constexpr uint32_t status_valid = 0x80;
constexpr uint32_t status_command_ready = 0x40;
constexpr uint32_t status_go = 0x20;
constexpr uint32_t status_data_available = 0x10;
// Counts register reads, not time, so how long a wait lasts depends on the machine.
constexpr uint32_t poll_limit = 50000000;
constexpr uint32_t response_limit = 512;

// TPM2_PCR_Read of the SHA-256 bank, PCRs 0 to 7.
constexpr uint8_t pcr_read_command[] = {
    0x80, 0x01,              // TPM_ST_NO_SESSIONS
    0x00, 0x00, 0x00, 0x14,  // command size
    0x00, 0x00, 0x01, 0x7E,  // TPM_CC_PCR_Read
    0x00, 0x00, 0x00, 0x01,  // one selection
    0x00, 0x0B,              // TPM_ALG_SHA256
    0x03, 0xFF, 0x00, 0x00,  // three select bytes: PCRs 0 to 7
};

uint8_t read8(uint32_t address) { return *reinterpret_cast<volatile uint8_t*>(address); }
void write8(uint32_t address, uint8_t value) { *reinterpret_cast<volatile uint8_t*>(address) = value; }
uint32_t read32(uint32_t address) { return *reinterpret_cast<volatile uint32_t*>(address); }
void write32(uint32_t address, uint32_t value) { *reinterpret_cast<volatile uint32_t*>(address) = value; }

// All of `bits` must be set in the same read.
bool wait_status(uint32_t base, uint32_t bits) {
    for (uint32_t i = 0; i < poll_limit; ++i)
        if ((read32(base + tis_status) & bits) == bits) return true;
    return false;
}

// Sends the command and reads the response into `response`; its length, 0 on failure.
uint32_t transact(uint32_t base, uint8_t* response) {
    if (!(read8(base + tis_access) & access_active_locality)) {
        write8(base + tis_access, access_request_use);
        uint32_t i = 0;
        // The bit is tested before the count goes up, so `i` reaches poll_limit only when the
        // locality was never granted.
        while (!(read8(base + tis_access) & access_active_locality) && ++i < poll_limit) {
        }
        if (i == poll_limit) return 0;
    }
    write32(base + tis_status, status_command_ready);
    if (!wait_status(base, status_command_ready)) return 0;
    for (uint8_t byte : pcr_read_command) write8(base + tis_fifo, byte);
    write32(base + tis_status, status_go);
    // Data available has meaning only while the valid bit is set, so both are awaited together.
    if (!wait_status(base, status_valid | status_data_available)) return 0;
    // Ten bytes are the fixed response header: tag, total size and response code.
    uint32_t length = 0, expected = 10;
    while (length < expected && length < response_limit) {
        if (!(read32(base + tis_status) & status_data_available)) break;
        response[length++] = read8(base + tis_fifo);
        // Bytes 2 to 5 hold the total size, big endian: 00 00 01 2E makes `expected` 302, header
        // included.
        if (length == 6)
            expected = (uint32_t(response[2]) << 24) | (uint32_t(response[3]) << 16) |
                       (uint32_t(response[4]) << 8) | response[5];
    }
    // Ends the exchange and drops what is left of the response; it has to come before the locality
    // is given up.
    write32(base + tis_status, status_command_ready);
    write8(base + tis_access, access_active_locality);  // relinquish
    // A response that stops early, or claims more than response_limit bytes, ends with the two
    // lengths unequal and counts as a failure.
    return length == expected ? length : 0;
}

}  // namespace

void dump_tpm_pcrs(const uint8_t* tree, uint32_t tree_size) {
    RegRange tis;
    if (!find_compatible_range(tree, tree_size, "tcg,tpm-tis-mmio", tis)) return;
    if ((tis.base >> 32) != 0 || !probe(static_cast<uint32_t>(tis.base)).ok) return;
    uint8_t response[response_limit];
    const uint32_t length = transact(static_cast<uint32_t>(tis.base), response);
    for (uint32_t offset = 0; offset < length; offset += 64) {
        console_puts("ORVANE-TPM ");
        for (uint32_t i = offset; i < length && i < offset + 64; ++i) console_hex8(response[i]);
        console_putc('\n');
    }
    // Printed after a failed exchange too, so an end line alone means that a TPM was found but
    // gave no complete response.
    console_puts("ORVANE-TPM-END\n");
}

}  // namespace testkernel
