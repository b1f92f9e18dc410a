// orvane-imginfo IMAGE: prints the header words, PE/COFF fields, information
// table and unpacked size of a boot image. Exit status 0 for a consistent image,
// 1 for a file that is not one, 2 when the file cannot be read.
#include "boot_image.hpp"

#include <fstream>
#include <iostream>
#include <iterator>
#include <vector>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::cerr << "usage: orvane-imginfo IMAGE\n";
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::cerr << "orvane-imginfo: " << argv[1] << ": cannot open\n";
        return 2;
    }
    const std::vector<uint8_t> file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) {
        std::cerr << "orvane-imginfo: " << argv[1] << ": read error\n";
        return 2;
    }

    const imginfo::ReadResult result = imginfo::read_boot_image(file.data(), file.size());
    if (!result.ok) {
        std::cerr << "orvane-imginfo: " << argv[1] << ": not a boot image: " << result.error << '\n';
        return 1;
    }
    imginfo::print_boot_image(result.image, std::cout);
    return 0;
}
