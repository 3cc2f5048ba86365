/*
 * Inflates a gzip stream held in memory, 4 KiB at a time, dropping partial output unless the
 * stream's end is reached.
 */
#include "gunzip.h"

#include <zlib.h>

std::string Gunzip(const std::string& bytes) {
  z_stream stream{};
  // 15 + 16: the window of any stream, with the gzip header and trailer.
  if (inflateInit2(&stream, 15 + 16) != Z_OK) return "not gzip";
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  stream.avail_in = static_cast<uInt>(bytes.size());
  std::string out;
  char buffer[4096];
  int status = Z_OK;
  // Input cut short ends this too: once inflate can make no progress it returns Z_BUF_ERROR, not
  // Z_OK.
  while (status == Z_OK) {
    stream.next_out = reinterpret_cast<Bytef*>(buffer);
    stream.avail_out = sizeof buffer;
    status = inflate(&stream, Z_NO_FLUSH);
    out.append(buffer, sizeof buffer - stream.avail_out);
  }
  inflateEnd(&stream);
  return status == Z_STREAM_END ? out : "not gzip";
}
