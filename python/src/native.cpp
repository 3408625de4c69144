// aulo._native: the reader's functions for the Python package (aulo/__init__.py is the API).
// Library calls run without the GIL and under the reader's own lock, so separate readers decode
// on separate threads at once and a reader shared by threads serves one at a time. A file
// object's callbacks take the GIL back for their Python calls; the lock is always taken after
// the GIL is given up, so the two never wait for each other.
#include <pybind11/pybind11.h>

#include <cerrno>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "aulo.h"

namespace py = pybind11;

namespace {

const char *message_of(int code) {
  const char *message = aulo_errorstr(code);
  return message ? message : "unknown error";
}

// aulo.Error(code, message), MemoryError for the one code Python has a name for.
[[noreturn]] void raise_error(int code) {
  if (code == AULO_ERROR_NO_MEMORY) throw std::bad_alloc();
  const py::object error = py::module_::import("aulo._errors").attr("Error");
  PyErr_SetObject(error.ptr(), py::make_tuple(code, message_of(code)).ptr());
  throw py::error_already_set();
}

// ---- A file object as the reader's input ------------------------------------------------------

// The reader's byte offsets count from where the file stood when it was opened. The first
// exception a callback meets is kept and the library is told -1; the call that ran the library
// raises it when it returns. Later callbacks fail at once, so it is never replaced.
struct FileObject {
  py::object file, readinto;
  int64_t start = 0;
  std::optional<py::error_already_set> failure;

  template <typename T, typename Call>
  T guarded(Call call) {
    py::gil_scoped_acquire gil;
    if (failure) return -1;
    try {
      return call();
    } catch (py::error_already_set &e) {
      failure = std::move(e);
    } catch (py::builtin_exception &e) {
      e.set_error();
      failure.emplace();
    } catch (const std::exception &e) {
      PyErr_SetString(PyExc_RuntimeError, e.what());
      failure.emplace();
    }
    return -1;
  }
};

// Bytes a read placed, checked against the room it had.
long placed(py::handle got, unsigned long size) {
  if (got.is_none()) {
    PyErr_SetString(PyExc_BlockingIOError, "the file object has no data ready");
    throw py::error_already_set();
  }
  if (!PyLong_Check(got.ptr()))
    throw py::type_error("the file object's readinto() must give an int, not " +
                         std::string(Py_TYPE(got.ptr())->tp_name));
  const long n = PyLong_AsLong(got.ptr());
  if (n == -1 && PyErr_Occurred()) throw py::error_already_set();
  if (n < 0 || static_cast<unsigned long>(n) > size) throw py::value_error("the file object gave more bytes than asked");
  return n;
}

long file_read(void *handle, void *buffer, unsigned long size) {
  auto &f = *static_cast<FileObject *>(handle);
  return f.guarded<long>([&] {
    if (!f.readinto.is_none()) {  // straight into the reader's buffer
      py::memoryview view = py::memoryview::from_memory(buffer, static_cast<py::ssize_t>(size));
      const py::object got = f.readinto(view);
      view.attr("release")();  // the file may not keep the reader's memory
      return placed(got, size);
    }
    const py::object data = f.file.attr("read")(size);
    if (!PyObject_CheckBuffer(data.ptr()))
      throw py::type_error("the file object's read() must give bytes, not " +
                           std::string(Py_TYPE(data.ptr())->tp_name));
    const py::buffer_info bytes = py::reinterpret_borrow<py::buffer>(data).request();
    const long n = placed(py::int_(bytes.size * bytes.itemsize), size);
    std::memcpy(buffer, bytes.ptr, static_cast<size_t>(n));
    return n;
  });
}

int file_seek(void *handle, int64_t offset) {
  auto &f = *static_cast<FileObject *>(handle);
  return f.guarded<int>([&] {
    f.file.attr("seek")(f.start + offset);
    return 0;
  });
}

int64_t file_size(void *handle) {
  auto &f = *static_cast<FileObject *>(handle);
  return f.guarded<int64_t>([&] {
    const py::object here = f.file.attr("tell")();
    const auto end = f.file.attr("seek")(0, 2).cast<int64_t>();
    f.file.attr("seek")(here);
    return end - f.start;
  });
}

// ---- The reader -------------------------------------------------------------------------------

class Reader {
 public:
  Reader() = default;
  Reader(const Reader &) = delete;
  Reader &operator=(const Reader &) = delete;
  ~Reader() { close(); }

  static std::unique_ptr<Reader> open_path(const std::string &path, py::handle name, int options);
  static std::unique_ptr<Reader> open_memory(py::handle data, int options);
  static std::unique_ptr<Reader> open_file_object(py::object file, bool seekable, int options);
  static std::unique_ptr<Reader> open_feed(int options);

  void close() {
    {
      py::gil_scoped_release nogil;
      std::lock_guard<std::mutex> hold(mutex_);
      aulo_reader_close(reader_);
      reader_ = nullptr;
    }
    if (memory_.obj) PyBuffer_Release(&memory_);
    file_.reset();
  }

  // None while a fed reader needs more input to know its first frame.
  py::object info() {
    struct aulo_reader_info i;
    if (run([&](aulo_reader *r) { return aulo_reader_info(r, &i); }) != 0) return py::none();
    py::dict d;
    d["version"] = i.version;
    d["layer"] = static_cast<int>(i.layer);
    d["mode"] = static_cast<int>(i.mode);
    d["samplerate"] = i.samplerate;
    d["channels"] = i.channels;
    d["samples_per_frame"] = i.samples_per_frame;
    d["bitrate"] = i.bitrate;
    d["flags"] = i.flags;
    d["info_kind"] = std::string(i.info_kind);
    d["encoder"] = std::string(i.encoder);
    d["delay"] = i.delay;
    d["padding"] = i.padding;
    d["frames"] = i.frames;
    return d;
  }

  // -1 when the input cannot seek.
  int64_t length() {
    return run([](aulo_reader *r) { return aulo_reader_length(r); });
  }

  // Reads into `out` (a writable contiguous buffer) up to `samples` samples per channel, no more
  // than fit in the format of the samples next; returns (samples per channel, channels), -1
  // samples when a fed reader needs more input.
  py::tuple read_into(py::buffer out, unsigned long samples, int format) {
    Py_buffer view;
    if (PyObject_GetBuffer(out.ptr(), &view, PyBUF_WRITABLE | PyBUF_C_CONTIGUOUS) != 0)
      throw py::error_already_set();
    const std::unique_ptr<Py_buffer, void (*)(Py_buffer *)> release(&view, PyBuffer_Release);
    const size_t sample_bytes = format == AULO_PCM_S16 ? 2 : 4;
    uint32_t channels = 0;
    const long got = run([&](aulo_reader *r) {
      struct aulo_reader_info i;
      if (aulo_reader_info(r, &i) != 0) return -1L;
      channels = i.channels;
      const size_t room = static_cast<size_t>(view.len) / (sample_bytes * channels);
      return aulo_reader_read(r, view.buf, room < samples ? room : samples, format);
    });
    return py::make_tuple(got, channels);
  }

  // A copy of the bytes of `data` for a fed reader.
  void feed(py::buffer data) {
    const py::buffer_info bytes = data.request();
    const auto size = static_cast<size_t>(bytes.size * bytes.itemsize);
    run([&](aulo_reader *r) { return aulo_reader_feed(r, bytes.ptr, size); });
  }

  void feed_end() {
    run([](aulo_reader *r) { return aulo_reader_feed_end(r); });
  }

  void seek(int64_t sample) {
    run([&](aulo_reader *r) { return aulo_reader_seek(r, sample); });
  }

  int64_t tell() {
    return run([](aulo_reader *r) { return aulo_reader_tell(r); });
  }

  py::object tag(const std::string &key) {
    std::string value;
    const bool found = run([&](aulo_reader *r) {
      const char *v = aulo_reader_tag(r, key.c_str());
      if (v) value = v;
      return v != nullptr;
    });
    if (!found) return py::none();
    return py::reinterpret_steal<py::object>(
        PyUnicode_DecodeUTF8(value.data(), static_cast<py::ssize_t>(value.size()), "replace"));
  }

  // (picture type, MIME type, bytes) of the first attached picture, or None.
  py::object picture() {
    int type = 0;
    std::string mime, bytes;
    const bool found = run([&](aulo_reader *r) {
      const char *m;
      const unsigned char *data;
      size_t size;
      if (aulo_reader_picture(r, &type, &m, &data, &size) != 0) return false;
      mime = m;
      bytes.assign(reinterpret_cast<const char *>(data), size);
      return true;
    });
    if (!found) return py::none();
    return py::make_tuple(type, mime, py::bytes(bytes));
  }

 private:
  // Runs call(reader) without the GIL under the lock. A result of -1 (or false) is a failure:
  // the file object's kept exception is raised, else the reader's error, but for a fed
  // reader's need of more input, which the caller tells by the -1.
  template <typename Call>
  auto run(Call call) -> decltype(call(nullptr)) {
    decltype(call(reader_)) result{};
    bool open = false;
    int error = AULO_ERROR_NONE;
    {
      py::gil_scoped_release nogil;
      std::lock_guard<std::mutex> hold(mutex_);
      if (reader_) {
        open = true;
        result = call(reader_);
        error = aulo_reader_error(reader_);
      }
    }
    if (!open) throw py::value_error("the reader is closed");
    raise_kept();
    if constexpr (!std::is_same_v<decltype(result), bool>) {
      if (result == -1 && error != AULO_ERROR_NONE && error != AULO_ERROR_NEED_INPUT)
        raise_error(error);
    }
    return result;
  }

  // Opens through `open` without the GIL; a file at `path` (None for other sources) that cannot
  // be opened or read raises the OSError of its errno.
  template <typename Open>
  static std::unique_ptr<Reader> opened(std::unique_ptr<Reader> reader, py::handle path,
                                        Open open) {
    int error = AULO_ERROR_NONE, open_errno = 0;
    {
      py::gil_scoped_release nogil;
      errno = 0;
      reader->reader_ = open(&error);
      open_errno = errno;
    }
    reader->raise_kept();
    if (reader->reader_) return reader;
    // A directory opens and then fails to read.
    if (!path.is_none() && (error == AULO_ERROR_OPEN || (error == AULO_ERROR_IO && open_errno))) {
      errno = open_errno;
      PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, path.ptr());
      throw py::error_already_set();
    }
    raise_error(error);
  }

  // The exception a file object's callback met, raised once.
  void raise_kept() {
    if (!file_ || !file_->failure) return;
    py::error_already_set kept = std::move(*file_->failure);
    file_->failure.reset();
    throw kept;
  }

  aulo_reader *reader_ = nullptr;
  std::mutex mutex_;
  Py_buffer memory_{};                // the bytes-like input, held while it is read in place
  std::unique_ptr<FileObject> file_;  // the file object input
};

std::unique_ptr<Reader> Reader::open_path(const std::string &path, py::handle name, int options) {
  return opened(std::make_unique<Reader>(), name, [&](int *error) {
    return aulo_reader_open_file(path.c_str(), options, error);
  });
}

std::unique_ptr<Reader> Reader::open_memory(py::handle data, int options) {
  auto reader = std::make_unique<Reader>();
  if (PyObject_GetBuffer(data.ptr(), &reader->memory_, PyBUF_SIMPLE) != 0)
    throw py::error_already_set();
  const void *bytes = reader->memory_.buf;
  const auto size = static_cast<size_t>(reader->memory_.len);
  return opened(std::move(reader), py::none(), [&](int *error) {
    return aulo_reader_open_memory(bytes, size, options, error);
  });
}

std::unique_ptr<Reader> Reader::open_file_object(py::object file, bool seekable, int options) {
  static constexpr aulo_io streaming = {file_read, nullptr, nullptr};
  static constexpr aulo_io seeking = {file_read, file_seek, file_size};
  auto reader = std::make_unique<Reader>();
  reader->file_ = std::make_unique<FileObject>();
  reader->file_->readinto = py::getattr(file, "readinto", py::none());
  if (seekable) reader->file_->start = file.attr("tell")().cast<int64_t>();
  reader->file_->file = std::move(file);
  FileObject *handle = reader->file_.get();
  return opened(std::move(reader), py::none(), [&](int *error) {
    return aulo_reader_open_io(seekable ? &seeking : &streaming, handle, options, error);
  });
}

std::unique_ptr<Reader> Reader::open_feed(int options) {
  return opened(std::make_unique<Reader>(), py::none(),
                [&](int *error) { return aulo_reader_open_feed(options, error); });
}

}  // namespace

PYBIND11_MODULE(_native, m) {
  m.doc() = "The C reader of aulo; use the aulo package";
  py::class_<Reader>(m, "Reader")
      .def("close", &Reader::close)
      .def("info", &Reader::info)
      .def("length", &Reader::length)
      .def("read_into", &Reader::read_into)
      .def("seek", &Reader::seek)
      .def("tell", &Reader::tell)
      .def("tag", &Reader::tag)
      .def("picture", &Reader::picture)
      .def("feed", &Reader::feed)
      .def("feed_end", &Reader::feed_end);
  m.def("open_path", &Reader::open_path);
  m.def("open_memory", &Reader::open_memory);
  m.def("open_file_object", &Reader::open_file_object);
  m.def("open_feed", &Reader::open_feed);
  m.attr("version") = py::str(aulo_version);
  m.attr("OPTION_IGNORECRC") = static_cast<int>(AULO_OPTION_IGNORECRC);
  m.attr("OPTION_HALFSAMPLERATE") = static_cast<int>(AULO_OPTION_HALFSAMPLERATE);
  m.attr("OPTION_NO_GAPLESS") = static_cast<int>(AULO_OPTION_NO_GAPLESS);
  m.attr("PCM_S16") = static_cast<int>(AULO_PCM_S16);
  m.attr("PCM_S32") = static_cast<int>(AULO_PCM_S32);
  m.attr("PCM_F32") = static_cast<int>(AULO_PCM_F32);
  m.attr("READER_VBR") = static_cast<int>(AULO_READER_VBR);
  m.attr("READER_VARIES_MODE") = static_cast<int>(AULO_READER_VARIES_MODE);
  m.attr("READER_VARIES_RATE") = static_cast<int>(AULO_READER_VARIES_RATE);
  m.attr("ERROR_NOT_MPEG") = static_cast<int>(AULO_ERROR_NOT_MPEG);
  m.attr("ERROR_OPEN") = static_cast<int>(AULO_ERROR_OPEN);
  m.attr("ERROR_IO") = static_cast<int>(AULO_ERROR_IO);
  m.attr("ERROR_SEEK_BACKWARD") = static_cast<int>(AULO_ERROR_SEEK_BACKWARD);
  m.def("is_format_error", [](int code) { return AULO_ERROR_IS_FORMAT(code) != 0; });
}
