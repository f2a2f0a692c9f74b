#include "image/Files.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <sys/stat.h>

#include "image/Text.h"

namespace image {

std::optional<std::vector<uint8_t>> ReadFileBytes(const std::string& path, std::string* error) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    Fail(error, std::strerror(errno));
    return std::nullopt;
  }
  // A directory opens as a stream on Linux and fails only on the first read.
  if (S_ISDIR(info.st_mode)) {
    Fail(error, "is a directory");
    return std::nullopt;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    Fail(error, std::strerror(errno != 0 ? errno : EACCES));
    return std::nullopt;
  }
  try {
    // In blocks (the emulator reads its image and link map again for each
    // boot); the stream buffer throws on a read error whatever the stream's
    // mask says, and a read that catches it marks the stream bad.
    std::vector<uint8_t> bytes;
    bytes.reserve(static_cast<size_t>(info.st_size));
    char block[16384];
    while (in.read(block, sizeof block) || in.gcount() > 0) bytes.insert(bytes.end(), block, block + in.gcount());
    if (in.bad()) throw std::runtime_error("read error");
    return bytes;
  } catch (const std::exception&) {
    Fail(error, "read error");
    return std::nullopt;
  }
}

}  // namespace image
