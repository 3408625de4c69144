/* malloc for the WebAssembly module: a first-fit list of free blocks in address order, merged
 * with their neighbours when freed, above the module's data; the memory grows as it fills. A
 * module serves one decoder or reader, which allocates a few blocks, so this is as fast as
 * wasi-libc's dlmalloc there and 11 KB smaller. Blocks are 16-byte aligned, as C requires. */
#include <stddef.h>
#include <stdint.h>
#include <string.h>

enum { HEADER = 16, PAGE = 65536 };

typedef struct block {
  size_t size; /* of the whole block, header included: a multiple of 16 */
  struct block *next; /* free blocks only */
} block;

extern unsigned char __heap_base;
static uintptr_t top; /* the end of the blocks handed out so far */
static block *free_list;

static block *header_of(void *p) { return (block *)((unsigned char *)p - HEADER); }
static void *payload(block *b) { return (unsigned char *)b + HEADER; }

/* A new block at the top of the heap, growing the memory when it ends before it. */
static block *from_top(size_t size) {
  if (!top) top = ((uintptr_t)&__heap_base + 15) & ~(uintptr_t)15;
  const uintptr_t end = top + size;
  if (end < top) return NULL;
  const uintptr_t have = __builtin_wasm_memory_size(0) * (uintptr_t)PAGE;
  if (end > have && __builtin_wasm_memory_grow(0, (end - have + PAGE - 1) / PAGE) == (size_t)-1)
    return NULL;
  block *b = (block *)top;
  b->size = size;
  top = end;
  return b;
}

void *malloc(size_t n) {
  if (n > SIZE_MAX - 2 * HEADER) return NULL;
  size_t size = (n + HEADER + 15) & ~(size_t)15;
  if (size < 2 * HEADER) size = 2 * HEADER;
  for (block **link = &free_list; *link; link = &(*link)->next) {
    block *b = *link;
    if (b->size < size) continue;
    if (b->size - size >= 2 * HEADER) {
      block *rest = (block *)((unsigned char *)b + size);
      rest->size = b->size - size;
      rest->next = b->next;
      *link = rest;
      b->size = size;
    } else {
      *link = b->next;
    }
    return payload(b);
  }
  block *b = from_top(size);
  return b ? payload(b) : NULL;
}

static int adjacent(const block *first, const block *second) {
  return (const unsigned char *)first + first->size == (const unsigned char *)second;
}

void free(void *p) {
  if (!p) return;
  block *b = header_of(p), *before = NULL, *after = free_list;
  while (after && after < b) {
    before = after;
    after = after->next;
  }
  b->next = after;
  if (after && adjacent(b, after)) {
    b->size += after->size;
    b->next = after->next;
  }
  if (before && adjacent(before, b)) {
    before->size += b->size;
    before->next = b->next;
  } else if (before) {
    before->next = b;
  } else {
    free_list = b;
  }
}

void *calloc(size_t count, size_t size) {
  if (size && count > SIZE_MAX / size) return NULL;
  void *p = malloc(count * size);
  if (p) memset(p, 0, count * size);
  return p;
}

void *realloc(void *p, size_t n) {
  if (!p) return malloc(n);
  const size_t room = header_of(p)->size - HEADER;
  if (n <= room) return p;
  void *q = malloc(n);
  if (!q) return NULL;
  memcpy(q, p, room);
  free(p);
  return q;
}
