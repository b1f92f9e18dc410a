// The fake firmware's side of the stub's boot inputs: the volume the image came from
// with its files, a LoadFile2 provider of the RAM disk on the vendor media path, and
// the variable store behind GetVariable. Every service records its call in the fake's
// call list and can be made to fail through FakeFirmware::fail.
#ifndef ORVANE_TESTS_UEFI_FAKE_BOOT_INPUTS_HPP
#define ORVANE_TESTS_UEFI_FAKE_BOOT_INPUTS_HPP

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "uefi/firmware/efi_file.hpp"
#include "uefi/firmware/efi_load_file2.hpp"
#include "uefi/stub.hpp"

class FakeFirmware;

struct FakeFile {
  explicit FakeFile(std::vector<uint8_t> contents = {}) : bytes(std::move(contents)) {}
  std::vector<uint8_t> bytes;
  std::optional<uint64_t> reported_size;  // what GetInfo gives as FileSize, else the bytes' size
  EfiUintn read_chunk = 0;                // most bytes one Read hands over; 0: all that is asked
  EfiUintn overcount = 0;                 // added to the count every Read reports
  bool opens_as_null = false;             // Open succeeds without handing back the file
};

struct FakeRead {
  uintptr_t destination;
  EfiUintn asked;
  EfiUintn written;
};

struct FakeVariable {
  std::vector<uint8_t> data;
  uint32_t attributes;
  // Firmware that breaks the contract: the size a read reports after writing the data
  // (else the data's), the status it answers then, and whether it writes the attributes.
  std::optional<EfiUintn> reported_size;
  EfiStatus answer = EFI_SUCCESS;
  bool writes_attributes = true;
};

class FakeBootInputs {
 public:
  void install(FakeFirmware& firmware);
  EfiStatus handle_protocol(EfiHandle handle, const EfiGuid* protocol, void** interface);

  // The volume: files by the name the stub opens (with '\' between folders).
  bool volume_present = true;
  // Firmware that answers success without the object: the file system's interface, the
  // volume's root, the RAM-disk provider's interface.
  bool file_system_as_null = false;
  bool root_as_null = false;
  bool provider_as_null = false;
  std::map<std::u16string, FakeFile> files;
  std::optional<FakeFile> unlisted_file;  // what any other name opens, when set
  std::vector<std::u16string> opened;  // every name given to Open, in order
  std::vector<FakeRead> reads;
  int open_handles() const;            // volume and files opened and not closed
  int volumes_opened = 0;

  // The RAM disk; none offered when unset.
  std::optional<std::vector<uint8_t>> initrd;
  std::optional<EfiUintn> initrd_size_query;   // the size query's answer, else the RAM disk's size
  std::optional<EfiUintn> initrd_size_loaded;  // the size the load reports, else the RAM disk's size
  EfiStatus initrd_size_query_status = EFI_BUFFER_TOO_SMALL;
  EfiStatus initrd_load_status = EFI_SUCCESS;
  std::vector<uintptr_t> initrd_paths_passed;  // device paths given to LoadFile

  // Variables by name and vendor.
  FakeVariable& set_variable(const std::u16string& name, const EfiGuid& vendor, std::vector<uint8_t> data,
                             uint32_t attributes = 0x7);
  std::vector<std::pair<std::u16string, bool>> variables_read;  // name, attributes asked for

  // Internals used by the service functions.
  struct OpenFile {
    EfiFileProtocol protocol;
    FakeFile* file;  // null for the volume
    uint64_t position;
    bool closed;
  };
  std::deque<OpenFile> handles;
  EfiSimpleFileSystemProtocol file_system{};
  EfiLoadFile2Protocol provider{};
  std::map<std::pair<std::u16string, uint32_t>, FakeVariable> variables;  // by name and the vendor's first word
  OpenFile* new_handle(FakeFile* file);
};

#endif
