// orvane-imginfo IMAGE: prints the header words, PE/COFF fields, information
// table and unpacked size of a boot image. Exit status 0 for a consistent image,
// 1 for a file that is not one, 2 when the file cannot be read.
#include "boot_image.hpp"
#include "tools/unxz/input_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <string>

namespace {

// A consistent image carries a kernel that unpacks to less than 32 MiB, so the
// image itself stays far below this; the limit keeps an endless input (a pipe, a
// device) from filling memory.
constexpr uint64_t largest_image = 256u << 20;

const char usage[] =
    "usage: orvane-imginfo IMAGE\n"
    "\n"
    "Prints the header words, the PE/COFF fields, the image information table and the\n"
    "unpacked-size word of a boot image, one \"name = value\" line each. A file that is\n"
    "not a consistent boot image is refused with the reason (exit status 1): the\n"
    "unpacked-size word, for one, must equal the unpacked size that the payload's XZ\n"
    "Index gives. So is a file of more than 256 MiB, which no boot image reaches. A\n"
    "file that cannot be read gives exit status 2.\n";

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
    const int fd = open(argv[1], O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        std::cerr << "orvane-imginfo: " << argv[1] << ": cannot open: " << std::strerror(errno) << '\n';
        return 2;
    }
    InputFile file;
    const InputFile::Status status = file.read(fd, largest_image);
    const int read_errno = errno;
    close(fd);
    if (status == InputFile::unreadable) {
        std::cerr << "orvane-imginfo: " << argv[1] << ": cannot read: " << std::strerror(read_errno) << '\n';
        return 2;
    }
    if (status == InputFile::too_large) {
        std::cerr << "orvane-imginfo: " << argv[1] << ": not a boot image: larger than 256 MiB\n";
        return 1;
    }

    const imginfo::ReadResult result = imginfo::read_boot_image(file.data(), file.size());
    if (!result.ok) {
        std::cerr << "orvane-imginfo: " << argv[1] << ": not a boot image: " << result.error << '\n';
        return 1;
    }
    imginfo::print_boot_image(result.image, std::cout);
    return 0;
}
