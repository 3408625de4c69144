/*
 * Maps two pages readable and writable, then takes all access away from the second, with
 * VirtualAlloc and VirtualProtect on Windows and mmap and mprotect elsewhere. If either step
 * fails, base_ ends up null, which ok() reports and the destructor takes as nothing to release.
 */
#include "guarded_buffer.h"

#include <cstring>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace aulo_test {

#ifdef _WIN32

GuardedBuffer::GuardedBuffer() {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  page_ = info.dwPageSize;
  void *map = VirtualAlloc(nullptr, 2 * page_, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  if (!map) return;
  base_ = static_cast<unsigned char *>(map);
  DWORD old;
  if (!VirtualProtect(base_ + page_, page_, PAGE_NOACCESS, &old)) {
    VirtualFree(base_, 0, MEM_RELEASE);
    base_ = nullptr;
  }
}

GuardedBuffer::~GuardedBuffer() {
  if (base_) VirtualFree(base_, 0, MEM_RELEASE);
}

#else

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

#endif

const unsigned char *GuardedBuffer::place(const std::vector<uint8_t> &bytes) {
  // Call only when ok() is true. With 4096-byte pages, 100 bytes start at offset 3996 and the last
  // lies at 4095.
  unsigned char *start = base_ + page_ - bytes.size();
  std::memcpy(start, bytes.data(), bytes.size());
  return start;
}

}  // namespace aulo_test
