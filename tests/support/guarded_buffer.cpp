#include "guarded_buffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>

namespace aulo_test {

GuardedBuffer::GuardedBuffer() {
  page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  void *map = mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (map == MAP_FAILED) return;
  base_ = static_cast<unsigned char *>(map);
  if (mprotect(base_ + page_, page_, PROT_NONE) != 0) {
    munmap(base_, 2 * page_);
    base_ = nullptr;
  }
}

GuardedBuffer::~GuardedBuffer() {
  if (base_) munmap(base_, 2 * page_);
}

const unsigned char *GuardedBuffer::place(const std::vector<uint8_t> &bytes) {
  unsigned char *start = base_ + page_ - bytes.size();
  std::memcpy(start, bytes.data(), bytes.size());
  return start;
}

}  // namespace aulo_test
