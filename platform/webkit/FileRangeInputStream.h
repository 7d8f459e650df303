#pragma once
// A GInputStream over a range of an open file, for the body of a URL-scheme
// answer: WebKit reads it asynchronously, which GIO runs on a worker
// thread, a chunk at a time, so the main thread never waits on the disk
// and a large file is never held in memory.

#include <gio/gio.h>

#include <cstdint>

namespace platform::webkit {

// The bytes [offset, offset + length) of the file open at fd; the stream
// owns fd and closes it when it is closed or finalised. A file that turns
// out shorter ends the stream early.
GInputStream* newFileRangeInputStream(int fd, std::uint64_t offset, std::uint64_t length);

}  // namespace platform::webkit
