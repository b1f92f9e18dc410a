// CRC32 (the IEEE polynomial of zlib and XZ, reflected, initial and final value
// all ones), shared by the test kernel and the host tool that stamps it.
#ifndef ORVANE_TESTS_KERNEL_CRC32_HPP
#define ORVANE_TESTS_KERNEL_CRC32_HPP

#include <stddef.h>
#include <stdint.h>

namespace testkernel {

struct Crc32Table {
    uint32_t entry[256];
};

inline void crc32_make_table(Crc32Table& table) {
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        for (int bit = 0; bit < 8; ++bit) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        table.entry[n] = c;
    }
}

// Running form: start with crc = 0xFFFFFFFF, feed the pieces, finish with ~crc.
inline uint32_t crc32_feed(const Crc32Table& table, uint32_t crc, const uint8_t* data,
                           size_t length) {
    for (size_t i = 0; i < length; ++i) crc = table.entry[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return crc;
}

inline uint32_t crc32_feed_zeros(const Crc32Table& table, uint32_t crc, size_t length) {
    for (size_t i = 0; i < length; ++i) crc = table.entry[crc & 0xFF] ^ (crc >> 8);
    return crc;
}

}  // namespace testkernel

#endif
