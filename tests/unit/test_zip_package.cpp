// The deflate of the package's pieces (read back with zlib), and its ZIP
// writer, read back with Python's zipfile (an independent reader that checks
// every CRC): ZIP64 past 65,535 parts, parts built piece by piece with holes
// filled later (and moved when a hole's content does not fit), and write
// errors reported on close.
#include "xlsx/zip_package.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <fmt/format.h>
#include <zlib.h>

#include <random>

#include "xlsx/xlsx_textbox.h"

namespace tarnwick::xlsx {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

std::string python() { return fs::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3"; }

// Runs a Python script on the package; its output, or "failed: ..." with the status.
std::string run_python(const std::string& script, const fs::path& file) {
  const fs::path script_file = file.string() + ".py";
  std::ofstream(script_file) << script;
  const std::string command = python() + " '" + script_file.string() + "' '" + file.string() + "' 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  std::string output;
  std::array<char, 4096> buffer;
  size_t got;
  while (pipe && (got = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) output.append(buffer.data(), got);
  const int status = pipe ? pclose(pipe) : -1;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "failed: " + output;
  return output;
}

// Every part's name and text without blanks (holes are padded with spaces),
// one line each, after zipfile's own CRC check.
constexpr const char* list_parts = R"py(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    bad = z.testzip()
    if bad is not None:
        print("bad CRC in", bad); sys.exit(1)
    for info in z.infolist():
        print(info.filename, z.read(info).decode().replace(" ", ""))
)py";

class ZipPackageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "tarnwick-zip-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  int create(const fs::path& file) { return ::open(file.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644); }
  fs::path dir_;
};

// Raw inflate of a deflate stream (pieces followed by the final block).
std::string inflated(const std::string& deflated) {
  z_stream stream{};
  EXPECT_EQ(inflateInit2(&stream, -15), Z_OK);
  std::string out(deflated.size() * 20 + 1024, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(deflated.data()));
  stream.avail_in = static_cast<uInt>(deflated.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int status = inflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  inflateEnd(&stream);
  return status == Z_STREAM_END ? out : "inflate failed: " + std::to_string(status);
}

std::string noise(size_t size) {
  std::mt19937 random(7);
  std::string out(size, '\0');
  for (char& c : out) c = static_cast<char>(random());
  return out;
}

std::string markup(size_t size) {
  std::string out;
  for (int row = 1; out.size() < size; ++row) out += fmt::format("<row r=\"{0}\"><c r=\"B{0}\"><v>{1}</v></c></row>", row, row * 37);
  return out.substr(0, size);
}

// Small pieces take the prepared code, large ones codes of their own, and a
// piece that does not compress is stored (its deflate no more than the stored
// blocks' headers longer): each piece inflates back, alone and in a batch.
TEST(Deflate, PiecesInflateBackAndNoiseIsStored) {
  const struct {
    const char* what;
    std::string input;
    bool compresses;
  } cases[] = {
      {"empty", "", false},
      {"one byte", "<", false},
      {"small markup", markup(3000), true},
      {"small noise", noise(3000), false},
      {"markup at the size limit", markup(prepared_code_limit), true},
      {"large markup", markup(300000), true},
      {"large noise", noise(200000), false},
  };
  DeflatePool pool(1);
  auto batch = std::make_shared<DeflateBatch>();
  for (const auto& c : cases) batch->add(c.input);
  pool.submit(batch);
  ASSERT_TRUE(batch->wait());
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    const Deflated alone = deflate_piece(c.input);
    EXPECT_EQ(inflated(alone.bytes + std::string(final_block)), c.input) << c.what;
    EXPECT_EQ(alone.crc, crc32_of(c.input)) << c.what;
    const size_t stored_headers = 5 * (c.input.size() / 65535 + 1);
    if (c.compresses) {
      EXPECT_LT(alone.bytes.size(), c.input.size() / 3) << c.what;
    } else {
      EXPECT_LE(alone.bytes.size(), c.input.size() + stored_headers) << c.what;
    }
    EXPECT_EQ(std::string(batch->bytes(i)), alone.bytes) << c.what;
    EXPECT_EQ(batch->crc(i), alone.crc) << c.what;
    EXPECT_EQ(batch->size(i), c.input.size()) << c.what;
  }
}

TEST_F(ZipPackageTest, PartsPastTheClassicLimitGetZip64Records) {
  const fs::path file = dir_ / "many.zip";
  const int fd = create(file);
  ASSERT_GE(fd, 0);
  constexpr size_t parts = 65535 + 100;
  {
    DeflatePool pool;
    ZipPackage zip(fd, pool);
    for (size_t i = 0; i < parts; ++i) zip.add(fmt::format("p/{}.xml", i), fmt::format("<v>{}</v>", i * 7));
    zip.close();
  }
  ::close(fd);
  const std::string out = run_python(R"py(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    assert z.testzip() is None
    names = z.namelist()
    print(len(names), z.read("p/0.xml").decode(), z.read("p/65600.xml").decode())
)py",
                                     file);
  EXPECT_EQ(out, fmt::format("{} <v>0</v> <v>{}</v>\n", parts, 65600 * 7));
}

// A part made of pieces and holes: holes filled with what fits (padded with
// spaces), and a hole too small for its content moves the part to the end;
// whole parts added meanwhile wait for the part being written.
TEST_F(ZipPackageTest, HolesAreFilledOrThePartMoves) {
  const fs::path file = dir_ / "holes.zip";
  const int fd = create(file);
  ASSERT_GE(fd, 0);
  std::string long_text;
  for (int i = 0; i < 400; ++i) long_text += fmt::format("<x{}/>", i * 7919 % 1000);
  {
    DeflatePool pool;
    ZipPackage zip(fd, pool);
    const auto fits = zip.open("fits.xml");
    const auto head = zip.reserve(fits, 64);
    zip.add("whole.xml", "<whole/>");  // waits until fits.xml is sealed
    zip.append(fits, "<body>");
    zip.append(fits, std::string(70000, 'b'));
    const auto tail = zip.reserve(fits, 40);
    zip.seal(fits);
    const auto moves = zip.open("moves.xml");
    const auto small = zip.reserve(moves, 8);
    zip.append(moves, "<rest/>");
    zip.seal(moves);
    zip.fill(head, "<head>");
    zip.fill(tail, "</body></head>");
    zip.fill(small, long_text);
    zip.close();
  }
  ::close(fd);
  const std::string out = run_python(list_parts, file);
  EXPECT_THAT(out, HasSubstr("fits.xml <head><body>" + std::string(70000, 'b') + "</body></head>\n"));
  EXPECT_THAT(out, HasSubstr("whole.xml <whole/>\n"));
  EXPECT_THAT(out, HasSubstr("moves.xml " + long_text + "<rest/>\n"));
}

TEST_F(ZipPackageTest, AFailedWriteIsReportedOnClose) {
  const int fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  if (fd < 0) GTEST_SKIP() << "no /dev/full";
  DeflatePool pool;
  ZipPackage zip(fd, pool);
  zip.add("a.xml", std::string(1 << 20, 'a'));
  try {
    zip.close();
    ADD_FAILURE() << "close() succeeded on a full device";
  } catch (const XlsxError& error) {
    EXPECT_THAT(error.what(), HasSubstr("No space left on device"));
  }
  ::close(fd);
}

}  // namespace
}  // namespace tarnwick::xlsx
