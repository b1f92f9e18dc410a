// The tool's input, whole in memory: a regular file is mapped (no copy), anything
// else (a pipe, a device) is read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class InputFile {
 public:
  InputFile() = default;
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  ~InputFile();

  // False with errno set.
  bool open(const char* path);

  const uint8_t* data() const { return mapped_ != nullptr ? mapped_ : read_.data(); }
  size_t size() const { return size_; }

 private:
  bool read_all(int fd);

  uint8_t* mapped_ = nullptr;
  std::vector<uint8_t> read_;
  size_t size_ = 0;
};
