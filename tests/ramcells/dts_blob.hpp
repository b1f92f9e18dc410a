// Device trees for the tests, compiled from source text by dtc.
#ifndef ORVANE_TESTS_RAMCELLS_DTS_BLOB_HPP
#define ORVANE_TESTS_RAMCELLS_DTS_BLOB_HPP

#include <cstdint>
#include <string>
#include <vector>

// The flattened tree of `root_body` (the inside of "/ { ... };"). The vector holds
// exactly the blob's total size, so a read past the blob is a read past the
// allocation. Throws when dtc fails.
std::vector<uint8_t> compile_tree(const std::string& root_body);

// A node with device_type "memory" and the given properties.
std::string memory_node(const std::string& name, const std::string& properties);

// The root's "#address-cells" and "#size-cells".
std::string root_cells(int address_cells, int size_cells);

#endif
