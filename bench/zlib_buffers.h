// zlib over a stream cut into output buffers, for the benchmarks that set a coder of ours beside
// it: one deflate stream flushed at the end of every buffer (as a connection would send it), and
// its inflation in one call.
#pragma once

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <vector>

inline std::vector<uint8_t> ZlibCompressBuffers(const std::vector<uint8_t>& input, size_t buffer,
                                                int level) {
  z_stream z{};
  deflateInit(&z, level);
  std::vector<uint8_t> out(compressBound(static_cast<uLong>(input.size())) +
                           input.size() / buffer * 8 + 64);
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  for (size_t at = 0; at < input.size(); at += buffer) {
    z.next_in = const_cast<Bytef*>(input.data() + at);
    z.avail_in = static_cast<uInt>(std::min(buffer, input.size() - at));
    deflate(&z, Z_SYNC_FLUSH);
  }
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Inflates `compressed` into `out`, whose size is the bytes expected; false when fewer come out.
inline bool ZlibExpandAll(const std::vector<uint8_t>& compressed, std::vector<uint8_t>* out) {
  z_stream z{};
  inflateInit(&z);
  z.next_in = const_cast<Bytef*>(compressed.data());
  z.avail_in = static_cast<uInt>(compressed.size());
  z.next_out = out->data();
  z.avail_out = static_cast<uInt>(out->size());
  inflate(&z, Z_SYNC_FLUSH);
  const bool whole = z.total_out == out->size();
  inflateEnd(&z);
  return whole;
}
