// The memory that the module sees: HOBs, pool, descriptors, the services
// table, firmware volumes. The foundation reaches it only through this
// interface, so the native host build and the emulated image share it.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/PiBase.h"

namespace sim {

using GuestAddr = uint32_t;

class GuestMemory {
 public:
  virtual ~GuestMemory() = default;
  // Host view of [address, address + size); null unless the whole range is guest memory.
  virtual uint8_t* Translate(GuestAddr address, uint32_t size) = 0;
  // A new zero-filled region of foundation memory, aligned as asked.
  virtual GuestAddr Allocate(uint32_t size, uint32_t alignment, const std::string& purpose) = 0;

  bool Valid(GuestAddr address, uint32_t size) { return address != 0 && Translate(address, size) != nullptr; }
  bool Read(GuestAddr address, void* out, uint32_t size) {
    const uint8_t* p = Translate(address, size);
    if (p == nullptr) return false;
    std::memcpy(out, p, size);
    return true;
  }
  bool Write(GuestAddr address, const void* in, uint32_t size) {
    uint8_t* p = Translate(address, size);
    if (p == nullptr) return false;
    std::memcpy(p, in, size);
    return true;
  }
  template <class T>
  bool ReadValue(GuestAddr address, T& out) {
    return Read(address, &out, sizeof(T));
  }
  template <class T>
  bool WriteValue(GuestAddr address, const T& value) {
    return Write(address, &value, sizeof(T));
  }
  uint32_t Read32(GuestAddr address, uint32_t fallback = 0) {
    uint32_t value = fallback;
    ReadValue(address, value);
    return value;
  }
  std::vector<uint8_t> ReadBytes(GuestAddr address, uint32_t size) {
    std::vector<uint8_t> bytes(size);
    if (size != 0 && !Read(address, bytes.data(), size)) bytes.clear();
    return bytes;
  }
  // A NUL-terminated UTF-16 string of at most max_chars characters; false if unterminated or unmapped.
  bool ReadString16(GuestAddr address, std::u16string& out, uint32_t max_chars = 1024) {
    out.clear();
    out.reserve(32);  // one allocation for a variable's name
    for (uint32_t i = 0; i < max_chars; ++i) {
      uint16_t c;
      if (!ReadValue(address + 2 * i, c)) return false;
      if (c == 0) return true;
      out.push_back(static_cast<char16_t>(c));
    }
    return false;
  }
};

}  // namespace sim
