#define _FILE_OFFSET_BITS 64

#include "parallel.h"

#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "report.h"

namespace tool {

namespace {

// Samples of a part: at most about 3 s at 44100 Hz, so that the frames a seek decodes again
// (a few) cost a few percent and the parts in hand stay a few MB; a short input gets four
// parts a thread, and at least four frames' worth each.
constexpr int64_t most_part_samples = 1152 * 128, least_part_samples = 1152 * 4;
int64_t chosen_part_samples(int64_t samples, unsigned threads) {
  const int64_t even = samples / (4 * threads);
  return even > most_part_samples    ? most_part_samples
         : even < least_part_samples ? least_part_samples
                                     : even;
}
constexpr long block = 4608;  // samples a read asks for, as one reader's decode does

// A reader's own place in the input, read with pread so that readers share the descriptor.
struct Cursor {
  int fd;
  int64_t at, size;
  int read_errno;

  static long read(void *handle, void *buffer, unsigned long size) {
    auto &c = *static_cast<Cursor *>(handle);
    for (;;) {
      if (interrupted()) return -1;
      const ssize_t n = pread(c.fd, buffer, size, static_cast<off_t>(c.at));
      if (n >= 0) {
        c.at += n;
        return static_cast<long>(n);
      }
      if (errno == EINTR) continue;
      c.read_errno = errno;
      return -1;
    }
  }
  static int seek(void *handle, int64_t offset) {
    static_cast<Cursor *>(handle)->at = offset;
    return 0;
  }
  static int64_t size_of(void *handle) { return static_cast<Cursor *>(handle)->size; }
};

// A part being read or waiting to be handed over.
struct Slot {
  int64_t part = -1;  // held, -1 when free
  bool ready = false;
  long samples = 0;
  unsigned char *pcm = nullptr;
  aulo_reader_notice *notices = nullptr;
  size_t notice_count = 0, notice_room = 0;
  int error = AULO_ERROR_NONE;  // the reader's, when the part failed
  int read_errno = 0;
  bool failed = false;
};

struct Work {
  const ParallelPlan *plan;
  aulo_reader *first;
  int64_t parts, handed = 0, next = 1;  // part 0 is the first reader's
  int64_t part_samples;
  int64_t part_room;  // part_samples and a read more: the last part reads on to the end
  Slot *slots;
  unsigned slot_count;
  bool stop = false;
  pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t changed = PTHREAD_COND_INITIALIZER;
  size_t frame_bytes;  // of one sample of every channel

  int64_t first_sample(int64_t part) const { return plan->begin + part * part_samples; }
  int64_t end_sample(int64_t part) const {
    return part == parts - 1 ? plan->end : first_sample(part + 1);
  }
};

bool keep_notice(Slot &slot, const aulo_reader_notice &n) {
  if (slot.notice_count == slot.notice_room) {
    const size_t room = slot.notice_room ? 2 * slot.notice_room : 16;
    auto *grown = static_cast<aulo_reader_notice *>(
        std::realloc(slot.notices, room * sizeof(aulo_reader_notice)));
    if (!grown) return false;
    slot.notices = grown;
    slot.notice_room = room;
  }
  slot.notices[slot.notice_count++] = n;
  return true;
}

// The notices the reader holds: those of this part are kept, the others (met on the way to
// it, or while opening) belong to parts before it and are dropped.
bool take_notices(aulo_reader *r, const Work &w, int64_t part, Slot &slot) {
  const int64_t begin = w.first_sample(part), end = w.end_sample(part);
  aulo_reader_notice n;
  bool ok = true;
  while (aulo_reader_notice_get(r, &n))
    if ((part == 0 || n.sample >= begin) && (part == w.parts - 1 || n.sample < end))
      ok = keep_notice(slot, n) && ok;
  return ok;
}

// Reads part `part` into its slot: a seek unless the reader is there, then reads up to its
// end (the last part: until the reader ends).
void read_part(aulo_reader *r, Cursor *cursor, const Work &w, int64_t part, Slot &slot) {
  slot.samples = 0;
  slot.notice_count = 0;
  slot.failed = false;
  const int64_t begin = w.first_sample(part), end = w.end_sample(part);
  if (aulo_reader_tell(r) != begin && aulo_reader_seek(r, begin) != 0) slot.failed = true;
  bool ok = !slot.failed && take_notices(r, w, part, slot);
  while (ok && slot.samples < w.part_room && begin + slot.samples < end) {
    const int64_t left = end - begin - slot.samples, room = w.part_room - slot.samples;
    const int64_t want = left < room ? (left < block ? left : block) : (room < block ? room : block);
    const long n = aulo_reader_read(r, slot.pcm + static_cast<size_t>(slot.samples) * w.frame_bytes,
                                    static_cast<unsigned long>(want), w.plan->format);
    ok = take_notices(r, w, part, slot);
    if (n <= 0) {
      ok = ok && n == 0;
      break;
    }
    slot.samples += n;
  }
  // The last part's room is full: the reader must be at its end, as its length said.
  if (ok && slot.samples == w.part_room && part == w.parts - 1) {
    int32_t one[2];
    const long n = aulo_reader_read(r, one, 1, w.plan->format);
    ok = take_notices(r, w, part, slot) && n == 0;
    if (n != 0 && aulo_reader_error(r) == AULO_ERROR_NONE) {
      slot.failed = true;
      slot.error = AULO_ERROR_IO;
      return;
    }
  }
  if (!ok) {
    slot.failed = true;
    slot.error = aulo_reader_error(r);
    if (slot.error == AULO_ERROR_NONE) slot.error = AULO_ERROR_NO_MEMORY;  // a notice's room
    slot.read_errno = cursor ? cursor->read_errno : 0;
  }
}

struct Worker {
  Work *work;
  unsigned index;
  pthread_t thread;
  bool started = false;
};

void *run_worker(void *argument) {
  auto &self = *static_cast<Worker *>(argument);
  Work &w = *self.work;
  const ParallelPlan &plan = *w.plan;
  Cursor cursor{plan.fd, 0, plan.size, 0};
  aulo_reader *r = w.first;
  if (self.index > 0) {
    static const aulo_io io{Cursor::read, Cursor::seek, Cursor::size_of};
    int error = 0;
    r = aulo_reader_open_io(&io, &cursor, plan.reader_options, &error);
  }
  pthread_mutex_lock(&w.lock);
  int64_t part = self.index == 0 ? 0 : w.next++;
  while (!w.stop && part < w.parts) {
    // A part waits for its slot, which the part as many places before frees when handed over.
    while (!w.stop && part - w.handed >= w.slot_count) pthread_cond_wait(&w.changed, &w.lock);
    if (w.stop) break;
    Slot &slot = w.slots[part % w.slot_count];
    pthread_mutex_unlock(&w.lock);
    if (r) {
      read_part(r, self.index ? &cursor : nullptr, w, part, slot);
    } else {
      slot.failed = true;
      slot.error = AULO_ERROR_NO_MEMORY;
      slot.read_errno = cursor.read_errno;
    }
    pthread_mutex_lock(&w.lock);
    slot.part = part;
    slot.ready = true;
    pthread_cond_broadcast(&w.changed);
    part = w.next++;
  }
  pthread_mutex_unlock(&w.lock);
  if (self.index > 0) aulo_reader_close(r);
  return nullptr;
}

// Hands the parts over in order; returns how it ended.
ParallelEnd hand_over(Work &w, int *error, int *read_errno) {
  const ParallelPlan &plan = *w.plan;
  ParallelEnd end = ParallelEnd::done;
  for (int64_t part = 0; part < w.parts && end == ParallelEnd::done; ++part) {
    Slot &slot = w.slots[part % w.slot_count];
    pthread_mutex_lock(&w.lock);
    while (!(slot.ready && slot.part == part)) pthread_cond_wait(&w.changed, &w.lock);
    pthread_mutex_unlock(&w.lock);
    const Part given{slot.pcm, slot.samples, slot.notices, slot.notice_count};
    // The samples and notices read before a failure are handed over, as one reader gives them.
    if (!plan.take(plan.context, given)) end = ParallelEnd::stopped;
    if (end == ParallelEnd::done && slot.failed) {
      end = ParallelEnd::failed;
      *error = slot.error;
      *read_errno = slot.read_errno;
    }
    if (end == ParallelEnd::done && interrupted()) end = ParallelEnd::stopped;
    pthread_mutex_lock(&w.lock);
    slot.ready = false;
    slot.part = -1;
    ++w.handed;
    if (end != ParallelEnd::done) w.stop = true;
    pthread_cond_broadcast(&w.changed);
    pthread_mutex_unlock(&w.lock);
  }
  return end;
}

}  // namespace

unsigned thread_count(uint64_t asked) {
  if (asked > 0) return static_cast<unsigned>(asked);
  const long cores = sysconf(_SC_NPROCESSORS_ONLN);
  return cores > 0 ? static_cast<unsigned>(cores) : 1;
}

ParallelEnd play_parallel(aulo_reader *first, const ParallelPlan &plan, int *error,
                          int *read_errno) {
  const int64_t last = plan.end < plan.length ? plan.end : plan.length;
  if (last <= plan.begin) return ParallelEnd::done;
  Work w;
  w.plan = &plan;
  w.first = first;
  const int64_t samples = last - plan.begin;
  w.part_samples =
      plan.part_samples > 0 ? plan.part_samples : chosen_part_samples(samples, plan.threads);
  w.part_room = w.part_samples + block;
  w.parts = (samples + w.part_samples - 1) / w.part_samples;
  const unsigned threads =
      plan.threads < w.parts ? plan.threads : static_cast<unsigned>(w.parts);
  w.frame_bytes = plan.sample_bytes * plan.channels;
  // Two parts a thread: one being read, one read and waiting its turn.
  w.slot_count = 2 * threads;
  w.slots = static_cast<Slot *>(std::calloc(w.slot_count, sizeof(Slot)));
  auto *workers = static_cast<Worker *>(std::calloc(threads, sizeof(Worker)));
  bool ok = w.slots && workers;
  for (unsigned i = 0; ok && i < w.slot_count; ++i) {
    new (&w.slots[i]) Slot;
    w.slots[i].pcm = static_cast<unsigned char *>(
        std::malloc(static_cast<size_t>(w.part_room) * w.frame_bytes));
    ok = w.slots[i].pcm != nullptr;
  }
  ParallelEnd end = ParallelEnd::no_memory;
  if (ok) {
    for (unsigned i = 0; i < threads; ++i) {
      new (&workers[i]) Worker{&w, i, {}, false};
      workers[i].started = pthread_create(&workers[i].thread, nullptr, run_worker, &workers[i]) == 0;
      ok = ok && workers[i].started;
    }
    if (ok) {
      end = hand_over(w, error, read_errno);
    } else {  // a thread could not start: none of the parts is handed over
      pthread_mutex_lock(&w.lock);
      w.stop = true;
      pthread_cond_broadcast(&w.changed);
      pthread_mutex_unlock(&w.lock);
    }
    for (unsigned i = 0; i < threads; ++i)
      if (workers[i].started) pthread_join(workers[i].thread, nullptr);
  }
  for (unsigned i = 0; w.slots && i < w.slot_count; ++i) {
    std::free(w.slots[i].pcm);
    std::free(w.slots[i].notices);
  }
  std::free(w.slots);
  std::free(workers);
  return end;
}

}  // namespace tool
