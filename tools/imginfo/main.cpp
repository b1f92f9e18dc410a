// orvane-imginfo IMAGE: prints the header words, PE/COFF fields, information
// table and unpacked size of a boot image. Exit status 0 for a consistent image,
// 1 for a file that is not one, 2 when the file cannot be read.
#include "boot_image.hpp"

#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

namespace {

const char usage[] =
    "usage: orvane-imginfo IMAGE\n"
    "\n"
    "Prints the header words, the PE/COFF fields, the image information table and the\n"
    "unpacked-size word of a boot image, one \"name = value\" line each. A file that is\n"
    "not a consistent boot image is refused with the reason (exit status 1); a file\n"
    "that cannot be read gives exit status 2.\n";

}  // namespace

int main(int argc, char** argv)
{
    const std::string argument = argc == 2 ? argv[1] : "";
    if (argument == "--help" || argument == "-h") {
        std::cout << usage;
        return 0;
    }
    // A file whose name starts with "-" is still reached as ./-name.
    if (argc != 2 || (argument.size() > 1 && argument[0] == '-')) {
        std::cerr << usage;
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
