// zebpkg's gzip streams, read back with zlib: one member, or pieces
// compressed side by side as members of their own, always the same bytes.
#include <gtest/gtest.h>

#include <zlib.h>

#include <string>

#include "io/gzip.hpp"
#include "io/output.hpp"

namespace {

// Every member of a gzip stream, decompressed one after another.
std::string gunzip(const std::string& stream, int& members) {
  std::string out;
  members = 0;
  std::size_t at = 0;
  while (at < stream.size()) {
    z_stream z{};
    EXPECT_EQ(inflateInit2(&z, 15 + 16), Z_OK);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.data() + at));
    z.avail_in = static_cast<uInt>(stream.size() - at);
    int status = Z_OK;
    while (status == Z_OK) {
      char buffer[65536];
      z.next_out = reinterpret_cast<Bytef*>(buffer);
      z.avail_out = sizeof buffer;
      status = inflate(&z, Z_NO_FLUSH);
      out.append(buffer, sizeof buffer - z.avail_out);
    }
    EXPECT_EQ(status, Z_STREAM_END);
    at = stream.size() - z.avail_in;
    inflateEnd(&z);
    ++members;
    if (status != Z_STREAM_END) break;
  }
  return out;
}

}  // namespace

TEST(Gzip, MembersSideBySideReadBackAsOneStream) {
  std::string input;
  for (std::uint32_t i = 0; input.size() < (std::size_t{19} << 20); ++i) input += std::to_string(i * 2654435761u);
  for (const unsigned threads : {1U, 2U, 4U}) {
    SCOPED_TRACE(threads);
    std::string stream;
    zebpkg::Output out(&stream);
    zebpkg::GzipOutput gzip(out, 1, threads);
    // In uneven pieces, some larger than a member.
    for (std::size_t at = 0, step = 1; at < input.size(); at += step, step = step * 7 % 9'999'991 + 1) {
      gzip.write(std::string_view(input).substr(at, step));
    }
    gzip.finish();
    int members = 0;
    EXPECT_EQ(gunzip(stream, members), input);
    if (threads == 1) {
      EXPECT_EQ(members, 1);
    } else {
      EXPECT_GT(members, 1);
    }
  }
}

TEST(Gzip, AnEmptyStreamIsOneEmptyMember) {
  for (const unsigned threads : {1U, 2U}) {
    std::string stream;
    zebpkg::Output out(&stream);
    zebpkg::GzipOutput gzip(out, 6, threads);
    gzip.finish();
    int members = 0;
    EXPECT_EQ(gunzip(stream, members), "");
    EXPECT_EQ(members, 1);
    EXPECT_EQ(stream.substr(0, 2), "\x1f\x8b");
  }
}
