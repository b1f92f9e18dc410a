#include "fake_boot_inputs.hpp"

#include <algorithm>
#include <cstring>

#include "fake_firmware.hpp"
#include "uefi/inputs/initrd.hpp"

namespace {

int volume_handle_tag;
int initrd_handle_tag;

FakeBootInputs& inputs() { return fake->inputs; }

FakeBootInputs::OpenFile* open_file_of(EfiFileProtocol* self) {
  auto* handle = reinterpret_cast<FakeBootInputs::OpenFile*>(self);
  if (handle->closed) fake->violations.push_back("a file handle used after Close");
  return handle;
}

EfiStatus fake_file_close(EfiFileProtocol* self) {
  FakeBootInputs::OpenFile* handle = open_file_of(self);
  fake->record("Close", handle->file == nullptr);
  handle->closed = true;
  return EFI_SUCCESS;
}

EfiStatus fake_file_open(EfiFileProtocol* self, EfiFileProtocol** opened, const char16_t* name, uint64_t mode,
                         uint64_t attributes) {
  FakeBootInputs::OpenFile* volume = open_file_of(self);
  std::u16string text(name);
  fake->record("Open", mode, attributes);
  inputs().opened.push_back(text);
  if (volume->file != nullptr) fake->violations.push_back("Open on a file instead of the volume");
  if (mode != EFI_FILE_MODE_READ || attributes != 0) fake->violations.push_back("Open not for reading");
  if (EfiStatus s = fake->take_fault("Open")) return s;
  auto it = inputs().files.find(text);
  FakeFile* file = it != inputs().files.end() ? &it->second : nullptr;
  if (file == nullptr && inputs().unlisted_file) file = &*inputs().unlisted_file;
  if (file == nullptr) return EFI_NOT_FOUND;
  *opened = file->opens_as_null ? nullptr : &inputs().new_handle(file)->protocol;
  return EFI_SUCCESS;
}

EfiStatus fake_file_get_info(EfiFileProtocol* self, const EfiGuid* type, EfiUintn* size, void* buffer) {
  FakeBootInputs::OpenFile* handle = open_file_of(self);
  fake->record("GetInfo", *size);
  if (!(*type == EFI_FILE_INFO_ID)) return EFI_UNSUPPORTED;
  if (EfiStatus s = fake->take_fault("GetInfo")) return s;
  const std::u16string& name = inputs().opened.back();
  EfiUintn needed = sizeof(EfiFileInfo) + (name.size() + 1) * 2;
  if (*size < needed) {
    *size = needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  EfiFileInfo info{};
  info.Size = needed;
  info.FileSize = handle->file->reported_size.value_or(handle->file->bytes.size());
  info.PhysicalSize = handle->file->bytes.size();
  std::memcpy(buffer, &info, sizeof(info));
  std::memcpy(static_cast<uint8_t*>(buffer) + sizeof(info), name.c_str(), (name.size() + 1) * 2);
  *size = needed;
  return EFI_SUCCESS;
}

EfiStatus fake_file_read(EfiFileProtocol* self, EfiUintn* size, void* buffer) {
  FakeBootInputs::OpenFile* handle = open_file_of(self);
  fake->record("Read", *size);
  if (EfiStatus s = fake->take_fault("Read")) return s;
  const FakeFile& file = *handle->file;
  uint64_t left = file.bytes.size() > handle->position ? file.bytes.size() - handle->position : 0;
  EfiUintn count = static_cast<EfiUintn>(std::min<uint64_t>(*size, left));
  if (file.read_chunk != 0) count = std::min(count, file.read_chunk);
  inputs().reads.push_back({reinterpret_cast<uintptr_t>(buffer), *size, count});
  // The stub reads only into its page blocks; anything else would be an overrun.
  if (count != 0 && !fake->inside_real_block(reinterpret_cast<uintptr_t>(buffer), count)) {
    fake->violations.push_back("Read into memory outside the page blocks");
    count = 0;
  }
  if (count != 0) std::memcpy(buffer, file.bytes.data() + handle->position, count);
  handle->position += count;
  *size = count + file.overcount;
  return EFI_SUCCESS;
}

EfiStatus fake_open_volume(EfiSimpleFileSystemProtocol* self, EfiFileProtocol** root) {
  fake->record("OpenVolume");
  if (self != &inputs().file_system) fake->violations.push_back("OpenVolume on another protocol");
  if (EfiStatus s = fake->take_fault("OpenVolume")) return s;
  if (inputs().root_as_null) {
    *root = nullptr;
    return EFI_SUCCESS;
  }
  inputs().volumes_opened++;
  *root = &inputs().new_handle(nullptr)->protocol;
  return EFI_SUCCESS;
}

bool is_initrd_media_path(const EfiDevicePathProtocol* path) {
  return std::memcmp(path, &initrd_media_device_path, sizeof(initrd_media_device_path)) == 0;
}

EfiStatus fake_locate_device_path(const EfiGuid* protocol, EfiDevicePathProtocol** path, EfiHandle* device) {
  fake->record("LocateDevicePath");
  if (EfiStatus s = fake->take_fault("LocateDevicePath")) return s;
  if (!(*protocol == EFI_LOAD_FILE2_PROTOCOL_GUID) || !inputs().initrd || !is_initrd_media_path(*path))
    return EFI_NOT_FOUND;
  // The provider's handle matches the vendor node; what remains is the end node.
  *path = reinterpret_cast<EfiDevicePathProtocol*>(reinterpret_cast<uint8_t*>(*path) + 20);
  *device = &initrd_handle_tag;
  return EFI_SUCCESS;
}

EfiStatus fake_load_file(EfiLoadFile2Protocol* self, EfiDevicePathProtocol* path, uint8_t boot_policy,
                         EfiUintn* size, void* buffer) {
  fake->record("LoadFile", *size, reinterpret_cast<uintptr_t>(buffer));
  FakeBootInputs& in = inputs();
  in.initrd_paths_passed.push_back(reinterpret_cast<uintptr_t>(path));
  if (self != &in.provider) fake->violations.push_back("LoadFile on another protocol");
  if (boot_policy != 0) fake->violations.push_back("LoadFile2 with a boot policy");
  if (EfiStatus s = fake->take_fault("LoadFile")) return s;
  const std::vector<uint8_t>& bytes = *in.initrd;
  if (buffer == nullptr) {
    *size = in.initrd_size_query.value_or(bytes.size());
    return in.initrd_size_query_status;
  }
  if (*size < bytes.size()) {
    *size = bytes.size();
    return EFI_BUFFER_TOO_SMALL;
  }
  if (!fake->inside_real_block(reinterpret_cast<uintptr_t>(buffer), bytes.size()))
    fake->violations.push_back("LoadFile into memory outside the page blocks");
  else
    std::memcpy(buffer, bytes.data(), bytes.size());
  *size = in.initrd_size_loaded.value_or(bytes.size());
  return in.initrd_load_status;
}

EfiStatus fake_get_variable(const char16_t* name, const EfiGuid* vendor, uint32_t* attributes, EfiUintn* size,
                            void* data) {
  fake->record("GetVariable", *size);
  inputs().variables_read.push_back({name, attributes != nullptr});
  if (EfiStatus s = fake->take_fault("GetVariable")) return s;
  auto it = inputs().variables.find({name, vendor->data1});
  if (it == inputs().variables.end()) return EFI_NOT_FOUND;
  const FakeVariable& v = it->second;
  if (*size < v.data.size()) {
    *size = v.data.size();
    return EFI_BUFFER_TOO_SMALL;
  }
  if (!v.data.empty()) std::memcpy(data, v.data.data(), v.data.size());
  *size = v.reported_size.value_or(v.data.size());
  if (attributes != nullptr && v.writes_attributes) *attributes = v.attributes;
  return v.answer;
}

}  // namespace

void FakeBootInputs::install(FakeFirmware& firmware) {
  firmware.loaded_image.DeviceHandle = &volume_handle_tag;
  firmware.boot.LocateDevicePath = fake_locate_device_path;
  firmware.runtime.GetVariable = fake_get_variable;
  file_system.OpenVolume = fake_open_volume;
  provider.LoadFile = fake_load_file;
}

EfiStatus FakeBootInputs::handle_protocol(EfiHandle handle, const EfiGuid* protocol, void** interface) {
  if (handle == &volume_handle_tag && volume_present && *protocol == EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID) {
    *interface = file_system_as_null ? nullptr : &file_system;
    return EFI_SUCCESS;
  }
  if (handle == &initrd_handle_tag && *protocol == EFI_LOAD_FILE2_PROTOCOL_GUID) {
    *interface = provider_as_null ? nullptr : &provider;
    return EFI_SUCCESS;
  }
  return EFI_UNSUPPORTED;
}

FakeBootInputs::OpenFile* FakeBootInputs::new_handle(FakeFile* file) {
  handles.push_back({});
  OpenFile& h = handles.back();
  h.protocol.Revision = 0x00010000;
  h.protocol.Open = fake_file_open;
  h.protocol.Close = fake_file_close;
  h.protocol.Read = fake_file_read;
  h.protocol.GetInfo = fake_file_get_info;
  h.file = file;
  h.position = 0;
  h.closed = false;
  return &h;
}

int FakeBootInputs::open_handles() const {
  return static_cast<int>(std::count_if(handles.begin(), handles.end(), [](const OpenFile& h) { return !h.closed; }));
}

FakeVariable& FakeBootInputs::set_variable(const std::u16string& name, const EfiGuid& vendor,
                                           std::vector<uint8_t> data, uint32_t attributes) {
  FakeVariable& v = variables[{name, vendor.data1}];
  v = FakeVariable{};
  v.data = std::move(data);
  v.attributes = attributes;
  return v;
}
