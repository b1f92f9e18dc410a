// A tool's input, read whole into memory. It is read rather than mapped, so that
// another process that truncates or rewrites the file during a run changes nothing
// that the run sees after reading it.
#pragma once

#include <cstddef>
#include <cstdint>

class InputFile {
 public:
  enum Status {
    ok,
    unreadable,  // errno says why
    too_large,   // more than the largest size asked for
  };

  InputFile() = default;
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  ~InputFile();

  // Reads the file at path, or the open descriptor fd (which it leaves open), up to
  // largest bytes. A larger input is refused as soon as it shows: a regular file by
  // its size before anything is read, a pipe or device once it has given more.
  Status open(const char* path, uint64_t largest);
  Status read(int fd, uint64_t largest);

  const uint8_t* data() const { return data_; }  // never null, even when empty
  size_t size() const { return size_; }

 private:
  bool reserve(size_t room);

  uint8_t* data_ = nullptr;
  size_t room_ = 0;
  size_t size_ = 0;
};
