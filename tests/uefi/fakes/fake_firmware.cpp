// The fake firmware's services. They are plain functions (the tables hold function
// pointers), so they reach the one live FakeFirmware through `fake`.
#include "fake_firmware.hpp"

#include <cstdlib>
#include <cstring>

FakeFirmware* fake;

bool operator==(const EfiGuid& a, const EfiGuid& b) { return std::memcmp(&a, &b, sizeof(EfiGuid)) == 0; }

namespace {

int image_handle_tag;
int timer_event_tag;
int key_event_tag;

EfiStatus fake_allocate_pages(EfiAllocateType type, EfiMemoryType, EfiUintn pages, EfiPhysicalAddress* memory) {
  fake->record("AllocatePages", *memory, pages);
  if (EfiStatus s = fake->take_fault("AllocatePages")) return s;
  return fake->allocate_pages(type, pages, memory);
}

EfiStatus fake_free_pages(EfiPhysicalAddress memory, EfiUintn pages) {
  fake->record("FreePages", memory, pages);
  if (EfiStatus s = fake->take_fault("FreePages")) return s;
  return fake->free_pages(memory, pages);
}

EfiStatus fake_get_memory_map(EfiUintn* size, EfiMemoryDescriptor* buffer, EfiUintn* key, EfiUintn* desc_size,
                              uint32_t* version) {
  fake->record("GetMemoryMap", *size);
  if (EfiStatus s = fake->take_fault("GetMemoryMap")) return s;
  if (fake->get_memory_map_hook) return fake->get_memory_map_hook(size, buffer, key, desc_size, version);
  return fake->get_memory_map(size, buffer, key, desc_size, version);
}

EfiStatus fake_allocate_pool(EfiMemoryType type, EfiUintn size, void** buffer) {
  fake->record("AllocatePool", size);
  fake->calls.back().c = type;
  if (EfiStatus s = fake->take_fault("AllocatePool")) return s;
  EfiStatus status = fake->allocate_pool(size, buffer);
  fake->calls.back().b = reinterpret_cast<uintptr_t>(*buffer);
  return status;
}

EfiStatus fake_free_pool(void* buffer) {
  fake->record("FreePool", reinterpret_cast<uintptr_t>(buffer));
  return fake->free_pool(buffer);
}

EfiStatus fake_create_event(uint32_t type, EfiTpl, EfiEventNotify, void*, EfiEvent* event) {
  fake->record("CreateEvent", type);
  if (EfiStatus s = fake->take_fault("CreateEvent")) return s;
  *event = &timer_event_tag;
  return EFI_SUCCESS;
}

EfiStatus fake_set_timer(EfiEvent event, EfiTimerDelay type, uint64_t trigger) {
  fake->record("SetTimer", type, trigger);
  if (event != &timer_event_tag) fake->violations.push_back("SetTimer on an unknown event");
  return fake->take_fault("SetTimer");
}

EfiStatus fake_wait_for_event(EfiUintn count, EfiEvent* events, EfiUintn* index) {
  fake->record("WaitForEvent", count);
  if (count != 2 || events[0] != &key_event_tag || events[1] != &timer_event_tag)
    fake->violations.push_back("WaitForEvent without the key and timer events");
  if (EfiStatus s = fake->take_fault("WaitForEvent")) return s;
  *index = fake->wait_index;
  return EFI_SUCCESS;
}

EfiStatus fake_close_event(EfiEvent event) {
  fake->record("CloseEvent", event == &timer_event_tag);
  return EFI_SUCCESS;
}

EfiStatus fake_handle_protocol(EfiHandle handle, const EfiGuid* protocol, void** interface) {
  fake->record("HandleProtocol");
  if (EfiStatus s = fake->take_fault("HandleProtocol")) return s;
  if (handle == fake->image_handle && *protocol == EFI_LOADED_IMAGE_PROTOCOL_GUID) {
    *interface = &fake->loaded_image;
    return EFI_SUCCESS;
  }
  if (fake->handle_protocol_hook) {
    EfiStatus status = fake->handle_protocol_hook(handle, protocol, interface);
    if (status != EFI_UNSUPPORTED) return status;
  }
  return fake->inputs.handle_protocol(handle, protocol, interface);
}

EfiStatus fake_locate_handle(EfiLocateSearchType type, const EfiGuid* protocol, void*, EfiUintn* size,
                             EfiHandle* buffer) {
  fake->record("LocateHandle", *size, reinterpret_cast<uintptr_t>(buffer));
  if (EfiStatus s = fake->take_fault("LocateHandle")) return s;
  if (fake->locate_handle_hook) return fake->locate_handle_hook(type, protocol, size, buffer);
  return EFI_NOT_FOUND;
}

EfiStatus fake_stall(EfiUintn microseconds) {
  fake->record("Stall", microseconds);
  return EFI_SUCCESS;
}

EfiStatus fake_install_configuration_table(const EfiGuid* guid, void* table) {
  fake->record("InstallConfigurationTable", guid->data1, reinterpret_cast<uintptr_t>(table));
  if (EfiStatus s = fake->take_fault("InstallConfigurationTable")) return s;
  return fake->install_config_table(guid, table);
}

EfiStatus fake_locate_protocol(const EfiGuid* guid, void*, void** interface) {
  fake->record("LocateProtocol", guid->data1);
  if (EfiStatus s = fake->take_fault("LocateProtocol")) return s;
  return fake->locate_protocol(guid, interface);
}

EfiStatus fake_exit_boot_services(EfiHandle handle, EfiUintn key) {
  fake->record("ExitBootServices", key);
  if (handle != fake->image_handle) fake->violations.push_back("ExitBootServices with another image handle");
  EfiStatus status;
  if (!fake->exit_results.empty()) {
    status = fake->exit_results.front();
    fake->exit_results.pop_front();
  } else {
    status = key == fake->map_key ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
  }
  if (status == EFI_SUCCESS) fake->boot_services_ended = true;
  return status;
}

EfiStatus fake_output_string(EfiSimpleTextOutputProtocol* self, const char16_t* text) {
  if (self != &fake->con_out) fake->violations.push_back("OutputString on another protocol");
  std::u16string piece(text);
  fake->console += piece;
  fake->console_writes.push_back(piece);
  return EFI_SUCCESS;
}

EfiStatus fake_read_key_stroke(EfiSimpleTextInputProtocol*, EfiInputKey* key) {
  fake->record("ReadKeyStroke");
  if (fake->read_key_result == EFI_SUCCESS) *key = fake->key;
  return fake->read_key_result;
}

EfiStatus fake_set_virtual_address_map(EfiUintn size, EfiUintn desc_size, uint32_t, EfiMemoryDescriptor* map) {
  fake->calls.push_back({"SetVirtualAddressMap", size, desc_size});
  fake->virtual_map_size_received = size;
  fake->virtual_map_received.clear();
  for (EfiUintn offset = 0; desc_size != 0 && offset + desc_size <= size; offset += desc_size) {
    EfiMemoryDescriptor d;
    std::memcpy(&d, reinterpret_cast<uint8_t*>(map) + offset, sizeof(d));
    fake->virtual_map_received.push_back(d);
  }
  return fake->set_virtual_address_map_result;
}

}  // namespace

FakeFirmware::FakeFirmware() : image_handle(&image_handle_tag) {
  fake = this;
  system_table.Hdr.Signature = EFI_SYSTEM_TABLE_SIGNATURE;
  system_table.ConIn = &con_in;
  system_table.ConOut = &con_out;
  system_table.BootServices = &boot;
  system_table.RuntimeServices = &runtime;
  boot.AllocatePages = fake_allocate_pages;
  boot.FreePages = fake_free_pages;
  boot.GetMemoryMap = fake_get_memory_map;
  boot.AllocatePool = fake_allocate_pool;
  boot.FreePool = fake_free_pool;
  boot.CreateEvent = fake_create_event;
  boot.SetTimer = fake_set_timer;
  boot.WaitForEvent = fake_wait_for_event;
  boot.CloseEvent = fake_close_event;
  boot.HandleProtocol = fake_handle_protocol;
  boot.LocateHandle = fake_locate_handle;
  boot.Stall = fake_stall;
  boot.InstallConfigurationTable = fake_install_configuration_table;
  boot.LocateProtocol = fake_locate_protocol;
  boot.ExitBootServices = fake_exit_boot_services;
  runtime.SetVirtualAddressMap = fake_set_virtual_address_map;
  con_out.OutputString = fake_output_string;
  con_in.ReadKeyStroke = fake_read_key_stroke;
  con_in.WaitForKey = &key_event_tag;
  inputs.install(*this);
  sync_config();
}

FakeFirmware::~FakeFirmware() {
  for (auto& [buffer, size] : pool) std::free(buffer);
  for (auto& [address, pages] : real_blocks) std::free(reinterpret_cast<void*>(address));
  fake = nullptr;
}

void FakeFirmware::fail(const std::string& service, int nth, EfiStatus status) {
  faults[service].push_back({nth, status});
}

EfiStatus FakeFirmware::take_fault(const std::string& service) {
  int n = ++call_counts[service];
  for (const Fault& f : faults[service])
    if (f.nth == 0 || f.nth == n) return f.status;
  if (fault_hook && !calls.empty()) return fault_hook(calls.back());
  return EFI_SUCCESS;
}

void FakeFirmware::record(const std::string& service, uint64_t a, uint64_t b) {
  if (boot_services_ended) violations.push_back(service + " after the boot services ended");
  if (calls.size() >= call_limit) {
    const std::string what = "more than " + std::to_string(call_limit) + " firmware calls, the last " + service;
    violations.push_back(what);
    throw FirmwareCallLimit(what);
  }
  calls.push_back({service, a, b});
}

void FakeFirmware::add_region(uint32_t type, uint64_t start, uint64_t pages, uint64_t attribute) {
  EfiMemoryDescriptor d{};
  d.Type = type;
  d.PhysicalStart = start;
  d.VirtualStart = 0;
  d.NumberOfPages = pages;
  d.Attribute = attribute;
  map.push_back(d);
}

void FakeFirmware::allow_real_address(void* start, size_t bytes) {
  uint64_t s = reinterpret_cast<uintptr_t>(start);
  real_address_ranges.push_back({s, s + bytes});
}

EfiStatus FakeFirmware::allocate_pages(EfiAllocateType type, EfiUintn pages, EfiPhysicalAddress* memory) {
  map_key++;
  uint64_t bytes = static_cast<uint64_t>(pages) * EFI_PAGE_SIZE;
  if (type != AllocateAddress) {
    if (bytes > SIZE_MAX) return EFI_OUT_OF_RESOURCES;  // a 32-bit host cannot hold it
    void* block = std::aligned_alloc(EFI_PAGE_SIZE, static_cast<size_t>(bytes));
    if (block == nullptr) return EFI_OUT_OF_RESOURCES;
    std::memset(block, 0xA5, bytes);
    *memory = reinterpret_cast<uintptr_t>(block);
    real_blocks[*memory] = pages;
    return EFI_SUCCESS;
  }
  uint64_t start = *memory, end = start + bytes;
  bool inside = false;
  for (const EfiMemoryDescriptor& d : map) {
    uint64_t region_bytes = d.NumberOfPages > ~0ull / EFI_PAGE_SIZE ? ~0ull : d.NumberOfPages * EFI_PAGE_SIZE;
    if (d.Type == EfiConventionalMemory && start >= d.PhysicalStart && end - d.PhysicalStart <= region_bytes)
      inside = true;
  }
  for (auto& [s, e] : real_address_ranges)
    if (start >= s && end <= e) inside = true;
  if (!inside) return EFI_NOT_FOUND;
  for (auto& [s, e] : simulated_blocks)
    if (start < e && s < end) return EFI_NOT_FOUND;
  simulated_blocks[start] = end;
  return EFI_SUCCESS;
}

EfiStatus FakeFirmware::free_pages(EfiPhysicalAddress memory, EfiUintn pages) {
  map_key++;
  auto real = real_blocks.find(memory);
  if (real != real_blocks.end()) {
    if (real->second != pages) violations.push_back("FreePages of a real block with another page count");
    std::free(reinterpret_cast<void*>(memory));
    real_blocks.erase(real);
    return EFI_SUCCESS;
  }
  uint64_t start = memory, end = memory + static_cast<uint64_t>(pages) * EFI_PAGE_SIZE;
  for (auto it = simulated_blocks.begin(); it != simulated_blocks.end(); ++it) {
    uint64_t s = it->first, e = it->second;
    if (start < s || end > e) continue;
    simulated_blocks.erase(it);
    if (s < start) simulated_blocks[s] = start;
    if (end < e) simulated_blocks[end] = e;
    return EFI_SUCCESS;
  }
  violations.push_back("FreePages of pages that are not allocated");
  return EFI_NOT_FOUND;
}

bool FakeFirmware::inside_real_block(uintptr_t start, uint64_t bytes) const {
  auto it = real_blocks.upper_bound(start);
  if (it == real_blocks.begin()) return false;
  --it;
  return start + bytes <= it->first + it->second * EFI_PAGE_SIZE;
}

uint64_t FakeFirmware::simulated_pages_allocated() const {
  uint64_t bytes = 0;
  for (auto& [s, e] : simulated_blocks) bytes += e - s;
  return bytes;
}

EfiStatus FakeFirmware::allocate_pool(EfiUintn size, void** buffer) {
  map_key++;
  void* p = std::malloc(size != 0 ? size : 1);
  if (p == nullptr) return EFI_OUT_OF_RESOURCES;
  std::memset(p, 0x5A, size);
  pool[p] = size;
  *buffer = p;
  return EFI_SUCCESS;
}

EfiStatus FakeFirmware::free_pool(void* buffer) {
  map_key++;
  auto it = pool.find(buffer);
  if (it == pool.end()) {
    violations.push_back("FreePool of a buffer that is not allocated");
    return EFI_INVALID_PARAMETER;
  }
  std::free(buffer);
  pool.erase(it);
  return EFI_SUCCESS;
}

EfiStatus FakeFirmware::get_memory_map(EfiUintn* size, EfiMemoryDescriptor* buffer, EfiUintn* key,
                                       EfiUintn* desc_size, uint32_t* version) {
  EfiUintn needed = map.size() * descriptor_size;
  *desc_size = descriptor_size;
  if (*size < needed) {
    *size = needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  auto* out = reinterpret_cast<uint8_t*>(buffer);
  for (size_t i = 0; i < map.size(); i++) {
    std::memset(out + i * descriptor_size, 0, descriptor_size);
    std::memcpy(out + i * descriptor_size, &map[i], sizeof(EfiMemoryDescriptor));
  }
  *size = needed;
  *key = map_key;
  *version = descriptor_version;
  return EFI_SUCCESS;
}

void FakeFirmware::sync_config() {
  system_table.NumberOfTableEntries = config.size();
  system_table.ConfigurationTable = config.empty() ? nullptr : config.data();
}

EfiStatus FakeFirmware::install_config_table(const EfiGuid* guid, void* table) {
  for (auto it = config.begin(); it != config.end(); ++it) {
    if (!(it->VendorGuid == *guid)) continue;
    if (table == nullptr)
      config.erase(it);
    else
      it->VendorTable = table;
    sync_config();
    return EFI_SUCCESS;
  }
  if (table == nullptr) return EFI_NOT_FOUND;
  config.push_back({*guid, table});
  sync_config();
  return EFI_SUCCESS;
}

void FakeFirmware::add_config_table(const EfiGuid& guid, void* table) {
  config.push_back({guid, table});
  sync_config();
}

void FakeFirmware::add_protocol(const EfiGuid& guid, void* interface) { protocols.push_back({guid, interface}); }

EfiStatus FakeFirmware::locate_protocol(const EfiGuid* guid, void** interface) const {
  for (const auto& [g, found] : protocols)
    if (g == *guid) {
      *interface = found;
      return EFI_SUCCESS;
    }
  return EFI_NOT_FOUND;
}

void* FakeFirmware::config_table(const EfiGuid& guid) const {
  for (const EfiConfigurationTable& entry : config)
    if (entry.VendorGuid == guid) return entry.VendorTable;
  return nullptr;
}

void FakeFirmware::set_load_options(const std::u16string& text) {
  set_load_option_bytes(text.data(), static_cast<uint32_t>(text.size() * 2));
}

void FakeFirmware::set_load_option_bytes(const void* bytes, uint32_t size) {
  // Exactly the given bytes and nothing after them, so an over-read shows under ASan.
  load_option_storage.reset(size != 0 ? new uint8_t[size] : nullptr);
  if (size != 0) std::memcpy(load_option_storage.get(), bytes, size);
  loaded_image.LoadOptions = load_option_storage.get();
  loaded_image.LoadOptionsSize = size;
}

std::vector<FakeCall> FakeFirmware::calls_of(const std::string& service) const {
  std::vector<FakeCall> out;
  for (const FakeCall& c : calls)
    if (c.service == service) out.push_back(c);
  return out;
}

std::vector<std::string> FakeFirmware::sequence(const std::vector<std::string>& services) const {
  std::vector<std::string> out;
  for (const FakeCall& c : calls)
    for (const std::string& s : services)
      if (c.service == s) out.push_back(s);
  return out;
}

std::string FakeFirmware::console_text() const {
  std::string out;
  for (char16_t u : console) out += u < 0x100 ? static_cast<char>(u) : '?';
  return out;
}
