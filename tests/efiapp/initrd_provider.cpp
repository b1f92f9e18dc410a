// A RAM-disk provider of our own: EFI_LOAD_FILE2_PROTOCOL on a new handle whose
// device path is the vendor media node of the RAM-disk GUID and an end node, the way
// a boot loader offers the image its initial RAM disk. Its answers can be bent:
//   size=N          the RAM disk's size in bytes (default 12345), its bytes from
//                   test_patterns.hpp
//   query=STATUS    the answer to the size query instead of EFI_BUFFER_TOO_SMALL
//                   (0 for success)
//   load=STATUS     the answer to the load instead of success
//   report=N        the size the load reports back instead of the size written
// Every call is printed as one line, so a test sees what the image asked.
#include "tests/efiapp/app.hpp"
#include "tests/efiapp/test_patterns.hpp"

namespace efiapp {
namespace {

struct ProviderConfig {
  uint32_t size = 12345;
  EfiStatus query_answer = EFI_BUFFER_TOO_SMALL;
  EfiStatus load_answer = EFI_SUCCESS;
  bool report_set = false;
  uint32_t report = 0;
};

ProviderConfig config;
EfiLoadFile2Protocol provider;
VendorMediaPath provider_path;

bool path_is_end(const EfiDevicePathProtocol* node) {
  return node != nullptr && node->Type == END_DEVICE_PATH_TYPE && node->SubType == END_ENTIRE_DEVICE_PATH_SUBTYPE;
}

EfiStatus load_ramdisk(EfiLoadFile2Protocol*, EfiDevicePathProtocol* file_path, uint8_t boot_policy, EfiUintn* buffer_size,
                       void* buffer) {
  say("LoadFile2 size=%X buffer=%s policy=%u path=%s", buffer_size == nullptr ? 0u : static_cast<uint32_t>(*buffer_size),
      buffer == nullptr ? "none" : "given", static_cast<uint32_t>(boot_policy),
      file_path == nullptr ? "none" : path_is_end(file_path) ? "end" : "other");
  if (buffer_size == nullptr) return EFI_INVALID_PARAMETER;
  if (buffer == nullptr || *buffer_size < config.size) {
    *buffer_size = config.size;
    return config.query_answer;
  }
  if (config.load_answer != EFI_SUCCESS) return config.load_answer;
  uint8_t* bytes = static_cast<uint8_t*>(buffer);
  for (uint32_t i = 0; i < config.size; i++) bytes[i] = ramdisk_byte(i);
  *buffer_size = config.report_set ? config.report : config.size;
  return EFI_SUCCESS;
}

void set_node(EfiDevicePathProtocol& node, uint8_t type, uint8_t sub_type, uint16_t length) {
  node.Type = type;
  node.SubType = sub_type;
  node.Length[0] = static_cast<uint8_t>(length);
  node.Length[1] = static_cast<uint8_t>(length >> 8);
}

bool read_status(const ScenarioArgs& args, const char* key, EfiStatus* out) {
  uint32_t value;
  if (!args.number(key, &value)) return false;
  *out = value;
  return true;
}

}  // namespace

EfiStatus prepare_initrd(const ScenarioArgs& args) {
  if (args.value("size") != nullptr && !args.number("size", &config.size)) return EFI_INVALID_PARAMETER;
  if (args.value("query") != nullptr && !read_status(args, "query", &config.query_answer)) return EFI_INVALID_PARAMETER;
  if (args.value("load") != nullptr && !read_status(args, "load", &config.load_answer)) return EFI_INVALID_PARAMETER;
  if (args.value("report") != nullptr) {
    if (!args.number("report", &config.report)) return EFI_INVALID_PARAMETER;
    config.report_set = true;
  }

  set_node(provider_path.vendor.Header, MEDIA_DEVICE_PATH, MEDIA_VENDOR_DP, sizeof(EfiVendorMediaDevicePath));
  provider_path.vendor.Guid = initrd_media_guid;
  set_node(provider_path.end, END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, sizeof(EfiDevicePathProtocol));
  provider.LoadFile = load_ramdisk;

  EfiBootServices* bs = boot_services();
  EfiHandle handle = nullptr;
  EfiStatus status = bs->InstallProtocolInterface(&handle, &EFI_DEVICE_PATH_PROTOCOL_GUID, EFI_NATIVE_INTERFACE,
                                                  &provider_path);
  if (status != EFI_SUCCESS) return status;
  status = bs->InstallProtocolInterface(&handle, &EFI_LOAD_FILE2_PROTOCOL_GUID, EFI_NATIVE_INTERFACE, &provider);
  if (status != EFI_SUCCESS) return status;
  say("RAM disk of %u bytes offered", config.size);
  return EFI_SUCCESS;
}

}  // namespace efiapp
