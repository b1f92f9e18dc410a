/*
 * Turns DTS text into a device tree blob by running dtc on a temporary file and reading its output
 * through a pipe. The two text builders produce pieces for the root body, so callers concatenate
 * their results and compile once. The temporary file is removed before the output is checked, so a
 * throw at that stage leaves none behind.
 */
#include "dts_blob.hpp"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <unistd.h>

std::vector<uint8_t> compile_tree(const std::string& root_body)
{
    const std::string source = "/dts-v1/;\n/ {\n" + root_body + "\n};\n";
    char path[] = "/tmp/ramcells-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0)
        throw std::runtime_error("mkstemp failed");
    const bool written = write(fd, source.data(), source.size()) == ssize_t(source.size());
    close(fd);

    // -q: the odd trees on purpose draw warnings; -f: and some draw errors.
    const std::string command = std::string(ORVANE_DTC) + " -q -f -I dts -O dtb " + path;
    std::vector<uint8_t> blob;
    // After a short write dtc is not run; the blob stays empty and the size check below throws.
    if (FILE* out = written ? popen(command.c_str(), "r") : nullptr) {
        int c;
        while ((c = fgetc(out)) != EOF)
            blob.push_back(uint8_t(c));
        pclose(out);
    }
    unlink(path);
    // 40 bytes is a version 17 header, which also covers the bytes read next.
    if (blob.size() < 40)
        throw std::runtime_error("dtc failed on:\n" + source);
    // Big-endian total size: 00 00 01 20 gives 0x120.
    const uint32_t total = uint32_t(blob[4]) << 24 | uint32_t(blob[5]) << 16 | uint32_t(blob[6]) << 8 | blob[7];
    if (total > blob.size())
        throw std::runtime_error("dtc wrote a short blob");
    // A fresh vector of exactly the total size: nothing readable lies beyond it.
    return std::vector<uint8_t>(blob.begin(), blob.begin() + total);
}

std::string memory_node(const std::string& name, const std::string& properties)
{
    return name + " { device_type = \"memory\"; " + properties + " };\n";
}

std::string root_cells(int address_cells, int size_cells)
{
    return "#address-cells = <" + std::to_string(address_cells) + ">; #size-cells = <" +
        std::to_string(size_cells) + ">;\n";
}
