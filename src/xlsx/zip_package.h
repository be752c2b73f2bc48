#pragma once
// A ZIP writer for the workbook package, writing each part as soon as its
// deflated pieces are ready. A part's pieces are deflated on the pool's
// threads and written in order by a writer thread; a part is either given
// whole (add) or built piece by piece (open, append, reserve, seal), and only
// one part at a time is being written: pieces of parts opened meanwhile wait
// (deflated) until the parts before them are sealed.
//
// A reserved hole is a run of bytes in the part's deflate stream that is
// filled when its content is known (fill, before close): the content is
// deflated to fit and the rest is padded with a stored block of spaces
// (white space between elements). A content that does not fit moves the part
// to the end of the file, written whole.
//
// Local headers carry the sizes (patched once a piece-built part is
// complete), so no data descriptors are used. ZIP64 extra fields and the
// ZIP64 end records are written only when needed: more than 65,535 parts, a
// part or an offset past 4 GiB. Write errors are kept and reported by close().
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "xlsx/deflate_pool.h"

namespace tarnwick::xlsx {

class ZipPackage {
 public:
  using PartId = size_t;
  using HoleId = size_t;

  // Writes to `fd` (a new, empty regular file) from offset 0; does not close it.
  ZipPackage(int fd, DeflatePool& pool);
  ~ZipPackage();
  ZipPackage(const ZipPackage&) = delete;
  ZipPackage& operator=(const ZipPackage&) = delete;

  void add(std::string name, std::string content);

  PartId open(std::string name);
  void append(PartId part, std::string content);
  HoleId reserve(PartId part, size_t bytes);
  void seal(PartId part);
  void fill(HoleId hole, std::string content);

  // Writes what is left and the central directory. Throws XlsxError naming
  // the system's reason when a write failed.
  void close();

  // The error of the first failed write so far (0: none).
  int write_error() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace tarnwick::xlsx
