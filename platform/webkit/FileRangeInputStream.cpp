/*
 * Implements a GInputStream subclass, registered with GObject on first use, that serves a byte
 * window of an open descriptor. The factory creates the object and then fills in descriptor,
 * offset and remaining count; reads move the last two forward together until the count reaches
 * zero or the file ends. Closing and finalising share one helper that releases the descriptor.
 */
#include "platform/webkit/FileRangeInputStream.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace platform::webkit {
namespace {

// The parent instance has to stay the first member, because GObject and the casts here treat both
// pointers as the same address.
struct FileRangeStream {
  GInputStream parent;
  int fd;
  guint64 offset;     // of the next byte to read
  guint64 remaining;  // bytes still to read
};

struct FileRangeStreamClass {
  GInputStreamClass parent;
};

gpointer parentClass = nullptr;

FileRangeStream* self(GInputStream* stream) { return reinterpret_cast<FileRangeStream*>(stream); }

// Setting fd to -1 makes a second call harmless, which matters because a closed stream is
// finalised later and comes through here again.
void closeFd(FileRangeStream* stream) {
  if (stream->fd >= 0) ::close(stream->fd);
  stream->fd = -1;
}

gssize readRange(GInputStream* stream, void* buffer, gsize count, GCancellable* cancellable, GError** error) {
  FileRangeStream* s = self(stream);
  if (g_cancellable_set_error_if_cancelled(cancellable, error)) return -1;
  // Clamps the read to the window: with 10 bytes remaining and a 4096-byte buffer it asks for 10.
  // Zero tells GIO the stream has ended.
  const gsize wanted = static_cast<gsize>(std::min<guint64>(count, s->remaining));
  if (wanted == 0) return 0;
  ssize_t n;
  do {
    // pread takes an explicit position and leaves the descriptor's own file offset alone; a signal
    // interruption just repeats the same read.
    n = ::pread(s->fd, buffer, wanted, static_cast<off_t>(s->offset));
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    // Saves errno before the calls below can overwrite it.
    const int code = errno;
    g_set_error(error, G_IO_ERROR, g_io_error_from_errno(code), "cannot read the file: %s", g_strerror(code));
    return -1;
  }
  if (n == 0) {
    s->remaining = 0;  // the file shrank: the body ends here
    return 0;
  }
  // A short read is fine: 6 of 10 bytes at offset 100 leave offset 106 and 4 remaining for the
  // next call.
  s->offset += static_cast<guint64>(n);
  s->remaining -= static_cast<guint64>(n);
  return n;
}

gboolean closeRange(GInputStream* stream, GCancellable*, GError**) {
  closeFd(self(stream));
  return TRUE;
}

void finalizeRange(GObject* object) {
  closeFd(reinterpret_cast<FileRangeStream*>(object));
  G_OBJECT_CLASS(parentClass)->finalize(object);
}

void classInit(gpointer klass, gpointer) {
  parentClass = g_type_class_peek_parent(klass);
  G_OBJECT_CLASS(klass)->finalize = finalizeRange;
  auto* input = G_INPUT_STREAM_CLASS(klass);
  input->read_fn = readRange;
  input->close_fn = closeRange;
}

void instanceInit(GTypeInstance* instance, gpointer) {
  auto* s = reinterpret_cast<FileRangeStream*>(instance);
  // Descriptor 0 is valid, so a zero-filled instance would close it on finalise; -1 marks "none".
  s->fd = -1;
  s->offset = 0;
  s->remaining = 0;
}

GType fileRangeStreamType() {
  // The static local registers the type once, even if several threads arrive together, since
  // GObject refuses a second registration of the name.
  static const GType type = [] {
    GTypeInfo info{};
    info.class_size = sizeof(FileRangeStreamClass);
    info.class_init = classInit;
    info.instance_size = sizeof(FileRangeStream);
    info.instance_init = instanceInit;
    return g_type_register_static(G_TYPE_INPUT_STREAM, "RuvadoFileRangeInputStream", &info, GTypeFlags(0));
  }();
  return type;
}

}  // namespace

GInputStream* newFileRangeInputStream(int fd, std::uint64_t offset, std::uint64_t length) {
  auto* s = static_cast<FileRangeStream*>(g_object_new(fileRangeStreamType(), nullptr));
  s->fd = fd;
  s->offset = offset;
  s->remaining = length;
  return G_INPUT_STREAM(s);
}

}  // namespace platform::webkit
