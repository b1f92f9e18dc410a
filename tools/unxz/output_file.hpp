// The tool's output file. A regular file is written under a temporary name beside
// it and renamed into place only when complete, so that a failed or interrupted run
// never leaves an output that looks whole. Anything else that can be opened for
// writing (a device such as /dev/null, a pipe) is written directly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class OutputFile {
 public:
  OutputFile() = default;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile();  // removes the temporary file unless committed

  // Each returns false with error() set.
  bool open(const std::string& path);
  bool write(const uint8_t* data, size_t size);
  bool commit();  // closes the file and puts it in place

  // "cannot write PATH: reason".
  const std::string& error() const { return error_; }

 private:
  bool fail(int error_number);
  void discard();

  std::string path_;     // as given, for messages
  std::string target_;   // the file that the rename replaces
  std::string temporary_;
  int fd_ = -1;
  std::string error_;
};
