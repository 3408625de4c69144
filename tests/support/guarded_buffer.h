// Memory whose end is followed by an inaccessible page, to prove a decoder reads nothing past
// what it was given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace aulo_test {

// Two pages whose second is inaccessible: bytes placed to end at the boundary fault on any
// read past them.
class GuardedBuffer {
 public:
  GuardedBuffer();
  ~GuardedBuffer();
  GuardedBuffer(const GuardedBuffer &) = delete;
  GuardedBuffer &operator=(const GuardedBuffer &) = delete;

  bool ok() const { return base_ != nullptr; }
  // Copies bytes to end exactly at the inaccessible page (at most a page); returns their first
  // byte.
  const unsigned char *place(const std::vector<uint8_t> &bytes);

 private:
  size_t page_ = 0;
  unsigned char *base_ = nullptr;
};

}  // namespace aulo_test
