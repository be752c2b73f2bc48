// The package's ZIP writer, read back with Python's zipfile (an independent
// reader that checks every CRC): ZIP64 past 65,535 parts, parts built piece by
// piece with holes filled later (and moved when a hole's content does not
// fit), and write errors reported on close.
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
