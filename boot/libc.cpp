// The string and memory routines that the decoder, the firmware road and the
// device-tree library call. Built with -fno-tree-loop-distribute-patterns so the
// compiler cannot turn these loops back into calls of themselves.
#include <stddef.h>
#include <stdint.h>

extern "C" {

// Copies upwards from the lowest address. memmove relies on that order when dest lies below an
// overlapping src.
void* memcpy(void* dest, const void* src, size_t n)
{
    uint8_t* d = static_cast<uint8_t*>(dest);
    const uint8_t* s = static_cast<const uint8_t*>(src);
    // One test for both pointers: a low bit set in either address sends the whole copy to the byte
    // loop.
    if (((reinterpret_cast<uintptr_t>(d) | reinterpret_cast<uintptr_t>(s)) & 3) == 0) {
        for (; n >= 16; n -= 16, d += 16, s += 16) {
            uint32_t* dw = reinterpret_cast<uint32_t*>(d);
            const uint32_t* sw = reinterpret_cast<const uint32_t*>(s);
            uint32_t a = sw[0], b = sw[1], c = sw[2], e = sw[3];
            dw[0] = a;
            dw[1] = b;
            dw[2] = c;
            dw[3] = e;
        }
        // With n = 23, one 16-byte block and one word leave 3 bytes for the last loop.
        for (; n >= 4; n -= 4, d += 4, s += 4)
            *reinterpret_cast<uint32_t*>(d) = *reinterpret_cast<const uint32_t*>(s);
    }
    while (n-- != 0)
        *d++ = *s++;
    return dest;
}

void* memmove(void* dest, const void* src, size_t n)
{
    uint8_t* d = static_cast<uint8_t*>(dest);
    const uint8_t* s = static_cast<const uint8_t*>(src);
    // An upward copy is right unless dest starts inside the source range, above its first byte.
    if (d <= s || d >= s + n)
        return memcpy(dest, src, n);
    // Goes from the last byte down: moving 4 bytes from 100 to 102 writes 105 first, so 102 and
    // 103 are read before they are overwritten.
    while (n-- != 0)
        d[n] = s[n];
    return dest;
}

void* memset(void* dest, int value, size_t n)
{
    uint8_t* d = static_cast<uint8_t*>(dest);
    const uint8_t byte = static_cast<uint8_t>(value);
    // Single bytes up to a word boundary; n is tested first, so a short fill can end here.
    for (; n != 0 && (reinterpret_cast<uintptr_t>(d) & 3) != 0; --n)
        *d++ = byte;
    // Repeats the byte in all four lanes: 0xAB becomes 0xABABABAB.
    const uint32_t word = byte * 0x01010101u;
    for (; n >= 4; n -= 4, d += 4)
        *reinterpret_cast<uint32_t*>(d) = word;
    while (n-- != 0)
        *d++ = byte;
    return dest;
}

int memcmp(const void* a, const void* b, size_t n)
{
    const uint8_t* x = static_cast<const uint8_t*>(a);
    const uint8_t* y = static_cast<const uint8_t*>(b);
    for (size_t i = 0; i < n; ++i) {
        // Bytes compare unsigned, so 0x80 ranks above 0x7F.
        if (x[i] != y[i])
            return x[i] < y[i] ? -1 : 1;
    }
    return 0;
}

void* memchr(const void* s, int c, size_t n)
{
    const uint8_t* p = static_cast<const uint8_t*>(s);
    for (size_t i = 0; i < n; ++i) {
        // Only the low byte of c counts, so -1 finds 0xFF.
        if (p[i] == static_cast<uint8_t>(c))
            return const_cast<uint8_t*>(p + i);
    }
    return nullptr;
}

size_t strlen(const char* s)
{
    size_t n = 0;
    while (s[n] != '\0')
        ++n;
    return n;
}

size_t strnlen(const char* s, size_t max)
{
    size_t n = 0;
    // The bound is tested first, so s[max] is never read.
    while (n < max && s[n] != '\0')
        ++n;
    return n;
}

char* strchr(const char* s, int c)
{
    for (;; ++s) {
        // Matching before the end test lets c = 0 find the terminator.
        if (*s == static_cast<char>(c))
            return const_cast<char*>(s);
        if (*s == '\0')
            return nullptr;
    }
}

char* strrchr(const char* s, int c)
{
    const char* found = nullptr;
    for (;; ++s) {
        // Later matches replace earlier ones: '/' in "a/b/c" gives index 3. The terminator itself
        // can match too.
        if (*s == static_cast<char>(c))
            found = s;
        if (*s == '\0')
            return const_cast<char*>(found);
    }
}

}
