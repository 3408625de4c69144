// Memory that ends at an inaccessible page: bytes placed to end at the boundary make any read
// past them fault, which shows that a decoder stays inside its input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace aulo_test {

class GuardedBuffer {
 public:
  GuardedBuffer();  // two pages, the second inaccessible
  ~GuardedBuffer();
  GuardedBuffer(const GuardedBuffer &) = delete;
  GuardedBuffer &operator=(const GuardedBuffer &) = delete;

  bool ok() const { return base_ != nullptr; }
  // Copies bytes (at most a page) to end exactly at the inaccessible page; returns their first
  // byte.
  const unsigned char *place(const std::vector<uint8_t> &bytes);

 private:
  size_t page_ = 0;
  unsigned char *base_ = nullptr;
};

}  // namespace aulo_test
