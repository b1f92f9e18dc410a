// A small fake UEFI firmware for the host tests: a system table whose services record
// what they were asked, can be told to fail, and hand out real pool memory and either
// real pages (anywhere) or simulated pages (at fixed addresses of a crafted map).
#ifndef ORVANE_TESTS_UEFI_FAKE_FIRMWARE_HPP
#define ORVANE_TESTS_UEFI_FAKE_FIRMWARE_HPP

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "fake_boot_inputs.hpp"
#include "uefi/stub.hpp"

// Thrown by the fake when the stub makes more firmware calls than any boot needs: a
// loop that never ends fails its own test instead of running until it is killed.
struct FirmwareCallLimit : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct FakeCall {
  std::string service;
  uint64_t a = 0;
  uint64_t b = 0;
  uint64_t c = 0;  // AllocatePool: the memory type
};

class FakeFirmware {
 public:
  FakeFirmware();
  ~FakeFirmware();
  FakeFirmware(const FakeFirmware&) = delete;
  FakeFirmware& operator=(const FakeFirmware&) = delete;

  // Makes the nth call (from 1; 0 for every call) of a service return status.
  void fail(const std::string& service, int nth, EfiStatus status);
  // Decides a failure from the call itself (service and arguments); 0 lets it pass.
  std::function<EfiStatus(const FakeCall&)> fault_hook;

  // Memory map: descriptors reported at descriptor_size bytes each.
  void add_region(uint32_t type, uint64_t start, uint64_t pages, uint64_t attribute = 0);
  // Lets AllocateAddress hand out a real host buffer (it is not in the map).
  void allow_real_address(void* start, size_t bytes);

  void add_config_table(const EfiGuid& guid, void* table);
  // Makes LocateProtocol find an interface; without one it answers EFI_NOT_FOUND.
  void add_protocol(const EfiGuid& guid, void* interface);
  void* config_table(const EfiGuid& guid) const;
  void set_load_options(const std::u16string& text);
  void set_load_option_bytes(const void* bytes, uint32_t size);

  std::vector<FakeCall> calls_of(const std::string& service) const;
  // The services called, in order, from the names given.
  std::vector<std::string> sequence(const std::vector<std::string>& services) const;
  std::string console_text() const;  // the console output, units below 0x100 as bytes
  size_t live_pool_buffers() const { return pool.size(); }
  bool is_pool_buffer(const void* p) const { return pool.count(const_cast<void*>(p)) != 0; }
  // Simulated pages still allocated, in bytes.
  uint64_t simulated_pages_allocated() const;
  size_t live_real_page_blocks() const { return real_blocks.size(); }
  // True when [start, start + bytes) lies inside one allocated real page block.
  bool inside_real_block(uintptr_t start, uint64_t bytes) const;

  EfiSystemTable system_table{};
  EfiBootServices boot{};
  EfiRuntimeServices runtime{};
  EfiSimpleTextOutputProtocol con_out{};
  EfiSimpleTextInputProtocol con_in{};
  EfiLoadedImageProtocol loaded_image{};
  EfiHandle image_handle;
  FakeBootInputs inputs;  // the volume, the RAM-disk provider and the variables

  std::vector<EfiMemoryDescriptor> map;
  EfiUintn descriptor_size = 48;
  uint32_t descriptor_version = 1;
  EfiUintn map_key = 100;
  // Replaces GetMemoryMap's answer when set.
  std::function<EfiStatus(EfiUintn*, EfiMemoryDescriptor*, EfiUintn*, EfiUintn*, uint32_t*)> get_memory_map_hook;
  // Statuses that ExitBootServices answers first, before comparing map keys.
  std::deque<EfiStatus> exit_results;
  bool boot_services_ended = false;
  EfiStatus set_virtual_address_map_result = EFI_SUCCESS;
  std::vector<EfiMemoryDescriptor> virtual_map_received;
  EfiUintn virtual_map_size_received = ~EfiUintn(0);

  // Answer LocateHandle, and HandleProtocol for handles other than the image's; unset,
  // no handle offers anything.
  std::function<EfiStatus(EfiLocateSearchType, const EfiGuid*, EfiUintn*, EfiHandle*)> locate_handle_hook;
  std::function<EfiStatus(EfiHandle, const EfiGuid*, void**)> handle_protocol_hook;

  // Console input for the key wait.
  EfiUintn wait_index = 0;
  EfiInputKey key{};
  EfiStatus read_key_result = EFI_SUCCESS;

  std::u16string console;
  std::vector<std::u16string> console_writes;
  std::vector<FakeCall> calls;
  size_t call_limit = 100000;  // calls recorded before FirmwareCallLimit is thrown
  std::vector<std::string> violations;  // misuse of the firmware seen by the fake

  // Internals used by the service functions.
  EfiStatus take_fault(const std::string& service);
  void record(const std::string& service, uint64_t a = 0, uint64_t b = 0);
  EfiStatus allocate_pages(EfiAllocateType type, EfiUintn pages, EfiPhysicalAddress* memory);
  EfiStatus free_pages(EfiPhysicalAddress memory, EfiUintn pages);
  EfiStatus allocate_pool(EfiUintn size, void** buffer);
  EfiStatus free_pool(void* buffer);
  EfiStatus get_memory_map(EfiUintn* size, EfiMemoryDescriptor* buffer, EfiUintn* key, EfiUintn* desc_size,
                           uint32_t* version);
  EfiStatus install_config_table(const EfiGuid* guid, void* table);
  EfiStatus locate_protocol(const EfiGuid* guid, void** interface) const;

 private:
  struct Fault {
    int nth;
    EfiStatus status;
  };
  std::map<std::string, std::vector<Fault>> faults;
  std::map<std::string, int> call_counts;
  std::map<void*, size_t> pool;
  std::map<uint64_t, uint64_t> real_blocks;       // address -> pages
  std::map<uint64_t, uint64_t> simulated_blocks;  // start -> end, allocated
  std::vector<std::pair<uint64_t, uint64_t>> real_address_ranges;
  std::vector<EfiConfigurationTable> config;
  std::vector<std::pair<EfiGuid, void*>> protocols;
  std::unique_ptr<uint8_t[]> load_option_storage;
  void sync_config();
};

extern FakeFirmware* fake;

bool operator==(const EfiGuid& a, const EfiGuid& b);

#endif
