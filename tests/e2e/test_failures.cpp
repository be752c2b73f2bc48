// The program's failures as a script meets them: each ends with its own exit
// status and says on standard error what happened, and none leaves a
// temporary file or a damaged earlier report behind.
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <thread>

#include "app/processing_job.h"
#include "fixtures/capture_builder.h"
#include "shell_command.h"

extern char** environ;

using namespace tarnwick;
using namespace tarnwick::fixtures;
using namespace tarnwick::testing;
namespace fs = std::filesystem;

namespace {

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct ProgramRun {
  int exit_status = -1;  // -1 when ended by a signal
  int signal = 0;
  std::string out, err;
};

// Starts argv with standard output and error in files of `dir`; `env` entries
// ("NAME=value", or "NAME" to remove it) change the inherited environment.
pid_t spawn(const std::vector<std::string>& argv, const fs::path& dir, const std::vector<std::string>& env = {}) {
  std::vector<std::string> environment;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const auto& change : env) replaced |= change.substr(0, change.find('=')) == name;
    if (!replaced) environment.push_back(entry);
  }
  for (const auto& change : env)
    if (change.find('=') != std::string::npos) environment.push_back(change);
  std::vector<char*> args, envp;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const auto& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, (dir / "run.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, (dir / "run.err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = -1;
  const int failed = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return failed ? -1 : pid;
}

ProgramRun wait_for(pid_t pid, const fs::path& dir) {
  ProgramRun run;
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return run;
  if (WIFEXITED(status)) run.exit_status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
  run.out = read_file(dir / "run.out");
  run.err = read_file(dir / "run.err");
  return run;
}

ProgramRun run(const std::vector<std::string>& argv, const fs::path& dir, const std::vector<std::string>& env = {}) {
  return wait_for(spawn(argv, dir, env), dir);
}

bool command_works(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// Whether the program can be run as nobody: setpriv must exist, and every
// folder above the build tree must let nobody through (a clone under /root
// does not).
bool nobody_can_run_the_program() {
  return command_works("setpriv --reuid=65534 --regid=65534 --clear-groups " + program_under_test() + " -V");
}

// Names in `dir` that a writer uses for its temporaries: a leading dot.
std::vector<std::string> hidden_files(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const auto name = entry.path().filename().string();
    if (name[0] == '.') names.push_back(name);
  }
  return names;
}

Bytes radiotap_beacon() { return radiotap(beacon(mac("00:11:22:33:44:50"), "lab"), {.signal_dbm = -50}); }

void write_capture(const fs::path& path) { write_pcap(path, 127, {radiotap_beacon(), radiotap_beacon()}); }

// A job in a small file system of its own (a mount namespace of an
// unprivileged user namespace), filled up before the job starts.
std::string full_disk_script(const fs::path& mount_point, const std::string& then) {
  return "mount -t tmpfs -o size=256k tmpfs '" + mount_point.string() + "' && " + then + " && dd if=/dev/zero of='" +
         mount_point.string() + "/filler' bs=4k 2>/dev/null; exec " + "\"$0\" \"$@\"";
}

// `argv` run with `mount_point` a small file system of its own, filled up
// after `then` ran; empty, with `skip` saying why, where that cannot be had.
std::vector<std::string> on_a_full_disk(std::vector<std::string> argv, const fs::path& mount_point,
                                        const std::string& then, std::string& skip) {
  fs::create_directory(mount_point);
  if (!command_works("unshare -Urm sh -c 'mount -t tmpfs tmpfs /mnt'")) {
    skip = "no unprivileged mount namespace for a small file system";
    return {};
  }
  argv.insert(argv.begin(), {"unshare", "-Urm", "sh", "-c", full_disk_script(mount_point, then)});
  return argv;
}

struct FailureCase {
  const char* name;
  // Prepares the inputs in `dir` and gives the command to run; empty when
  // the case cannot be arranged here (then `skip_reason` says why).
  std::function<std::vector<std::string>(const fs::path& dir, std::string& skip_reason)> arrange;
  int exit_status;
  std::vector<std::string> words;  // each must appear on standard error
  std::vector<std::string> env = {};
  // Checked after the run: the files the case must (not) leave.
  std::function<void(const fs::path& dir)> check = [](const fs::path&) {};
};

std::vector<std::string> job(const fs::path& input) { return {program_under_test(), "-i", input.string()}; }
std::vector<std::string> job(const fs::path& input, const fs::path& json) {
  return {program_under_test(), "-i", input.string(), "--json", json.string()};
}

// A pcap whose last record the end of the file cuts short.
void write_cut_capture(const fs::path& path, uint32_t link_type, const std::vector<Bytes>& frames) {
  write_pcap(path, link_type, frames);
  fs::resize_file(path, fs::file_size(path) - 10);
}

const FailureCase failure_cases[] = {
    {"usage_error",
     [](const fs::path& dir, std::string&) {
       return std::vector<std::string>{program_under_test(), "-i", (dir / "x.pcap").string(), "-bc", "ten"};
     },
     exit_usage,
     {"invalid int value: 'ten'"}},
    {"missing_file",
     [](const fs::path& dir, std::string&) { return job(dir / "absent.pcap"); },
     exit_input_unreadable,
     {"cannot read", "absent.pcap", "No such file or directory"}},
    {"missing_omnipeek_file",
     [](const fs::path& dir, std::string&) { return job(dir / "absent.pkt"); },
     exit_input_unreadable,
     {"absent.pkt", "No such file or directory"}},
    {"directory",
     [](const fs::path& dir, std::string&) {
       fs::create_directory(dir / "captures.pcap");
       return job(dir / "captures.pcap");
     },
     exit_input_unreadable,
     {"captures.pcap", "Is a directory"}},
    {"permission_denied",
     [](const fs::path& dir, std::string& skip) {
       write_capture(dir / "secret.pcap");
       fs::permissions(dir / "secret.pcap", fs::perms::none);
       if (geteuid() != 0) return job(dir / "secret.pcap");
       // Root reads anything: the job runs as nobody, who may not even enter the directory.
       if (!nobody_can_run_the_program()) {
         skip = "running as root, and the program cannot be run as nobody from where it was built";
         return std::vector<std::string>{};
       }
       auto argv = job(dir / "secret.pcap");
       argv.insert(argv.begin(), {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
       return argv;
     },
     exit_input_unreadable,
     {"secret.pcap", "Permission denied"}},
    {"fifo",
     [](const fs::path& dir, std::string&) {
       mkfifo((dir / "stream.pcap").c_str(), 0600);
       return job(dir / "stream.pcap");
     },
     exit_input_unreadable,
     {"stream.pcap", "a pipe, not a regular file", "save the capture to a file"}},
    {"empty_file",
     [](const fs::path& dir, std::string&) {
       std::ofstream(dir / "empty.pcap");
       return job(dir / "empty.pcap");
     },
     exit_input_unreadable,
     {"empty.pcap", "the file is empty"}},
    {"text_file",
     [](const fs::path& dir, std::string&) {
       std::ofstream(dir / "notes.txt") << "not a capture\n";
       return job(dir / "notes.txt");
     },
     exit_input_unreadable,
     {"notes.txt", "not a pcap or pcapng capture"}},
    {"damaged_first_record",
     [](const fs::path& dir, std::string&) {
       write_capture(dir / "cut.pcap");
       fs::resize_file(dir / "cut.pcap", 24 + 16 + 5);  // the first record's frame is cut short
       return job(dir / "cut.pcap");
     },
     exit_input_unreadable,
     {"cut.pcap", "damaged in its first record"}},
    {"capture_without_frames",
     [](const fs::path& dir, std::string&) {
       write_pcap(dir / "header_only.pcap", 127, std::vector<Bytes>{});
       return job(dir / "header_only.pcap");
     },
     exit_no_frames,
     {"no analysable frame", "header_only.pcap"}},
    {"no_frame_in_a_known_encapsulation",
     [](const fs::path& dir, std::string&) {
       write_pcap(dir / "lan.pcap", 1, std::vector<Bytes>(12, arp_frame()));
       return job(dir / "lan.pcap");
     },
     exit_no_frames,
     {"no analysable frame", "none of its first 10 frames", "none of its first 10000 frames or 8 MiB"}},
    // Damage before the taste decided ends it as the capture's end would.
    {"ethernet_capture_cut_within_the_first_ten_frames",
     [](const fs::path& dir, std::string&) {
       write_cut_capture(dir / "lan.pcap", 1, std::vector<Bytes>(6, arp_frame()));
       return job(dir / "lan.pcap");
     },
     exit_no_frames,
     {"no analysable frame", "lan.pcap"}},
    {"json_directory_missing",
     [](const fs::path& dir, std::string&) {
       write_capture(dir / "capture.pcap");
       return job(dir / "capture.pcap", dir / "absent" / "capture.json");
     },
     exit_report_not_written,
     {"JSON document", "capture.json", "No such file or directory"}},
    {"json_on_a_full_disk",
     [](const fs::path& dir, std::string& skip) {
       write_capture(dir / "capture.pcap");
       return on_a_full_disk(job(dir / "capture.pcap", dir / "disk" / "capture.json"), dir / "disk", "true", skip);
     },
     exit_report_not_written,
     {"JSON document", "capture.json", "No space left on device"}},
    // A file-size limit fails the write (EFBIG) instead of killing the job by
    // SIGXFSZ with its temporary left behind.
    {"file_size_limit",
     [](const fs::path& dir, std::string&) {
       write_capture(dir / "capture.pcap");
       auto argv = job(dir / "capture.pcap");
       argv.insert(argv.begin(), {"sh", "-c", "ulimit -f 4; exec \"$0\" \"$@\""});
       return argv;
     },
     exit_report_not_written,
     {"capture.pcap.xlsx", "File too large"},
     {},
     [](const fs::path& dir) { EXPECT_FALSE(fs::exists(dir / "capture.pcap.xlsx")); }},
    {"report_directory_not_writable",
     [](const fs::path& dir, std::string& skip) {
       fs::create_directory(dir / "archive");
       write_capture(dir / "archive" / "capture.pcap");
       fs::permissions(dir / "archive", fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                            fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
       if (geteuid() != 0) return job(dir / "archive" / "capture.pcap");
       if (!nobody_can_run_the_program()) {
         skip = "running as root, and the program cannot be run as nobody from where it was built";
         return std::vector<std::string>{};
       }
       fs::permissions(dir, fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
       auto argv = job(dir / "archive" / "capture.pcap");
       argv.insert(argv.begin(), {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
       return argv;
     },
     exit_report_not_written,
     {"capture.pcap.xlsx", "Permission denied"},
     {},
     [](const fs::path& dir) { EXPECT_FALSE(fs::exists(dir / "archive" / "capture.pcap.xlsx")); }},
    {"report_name_taken_by_a_directory",
     [](const fs::path& dir, std::string&) {
       write_capture(dir / "capture.pcap");
       fs::create_directory(dir / "capture.pcap.xlsx");
       return job(dir / "capture.pcap");
     },
     exit_report_not_written,
     {"capture.pcap.xlsx is a directory"}},
    {"write_protected_earlier_report",
     [](const fs::path& dir, std::string&) {
       write_capture(dir / "capture.pcap");
       std::ofstream(dir / "capture.pcap.xlsx") << "earlier report";
       fs::permissions(dir / "capture.pcap.xlsx",
                       fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
       return job(dir / "capture.pcap");
     },
     exit_report_not_written,
     {"capture.pcap.xlsx", "write-protected", "not replaced"},
     {},
     [](const fs::path& dir) {
       EXPECT_EQ(read_file(dir / "capture.pcap.xlsx"), "earlier report");
       EXPECT_EQ(fs::status(dir / "capture.pcap.xlsx").permissions() & fs::perms::all,
                 fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
     }},
    {"full_disk",
     [](const fs::path& dir, std::string& skip) {
       write_capture(dir / "capture.pcap");
       return on_a_full_disk(job(dir / "disk" / "capture.pcap"), dir / "disk",
                             "cp '" + (dir / "capture.pcap").string() + "' '" + (dir / "disk").string() + "'", skip);
     },
     exit_report_not_written,
     {"No space left on device"}},
    // The workbook is written beside its target only: a full temporary
    // directory does not stop it.
    {"full_temporary_directory",
     [](const fs::path& dir, std::string& skip) {
       write_capture(dir / "capture.pcap");
       return on_a_full_disk(job(dir / "capture.pcap"), dir / "tmp", "true", skip);
     },
     exit_report_written,
     {},
     {"TMPDIR=@/tmp"},
     [](const fs::path& dir) { EXPECT_TRUE(fs::is_regular_file(dir / "capture.pcap.xlsx")); }},
    {"window_without_display",
     [](const fs::path&, std::string&) { return std::vector<std::string>{program_under_test()}; },
     exit_failed,
     {"window", "-i CAPTURE_FILE"},
     {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}},
};

class Failure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(Failure, ExitStatusAndReason) {
  const auto& c = GetParam();
  TempDir dir;
  std::string skip;
  const auto argv = c.arrange(dir.path(), skip);
  if (argv.empty()) GTEST_SKIP() << skip;
  std::vector<std::string> env;
  for (auto e : c.env) {
    if (auto at = e.find('@'); at != std::string::npos) e.replace(at, 1, dir.path().string());
    env.push_back(e);
  }
  const ProgramRun result = run(argv, dir.path(), env);
  EXPECT_EQ(result.exit_status, c.exit_status) << result.err;
  for (const auto& word : c.words)
    EXPECT_NE(result.err.find(word), std::string::npos) << word << " in:\n" << result.err;
  // A failed job writes no report and leaves no temporary.
  for (const auto& name : hidden_files(dir.path())) ADD_FAILURE() << "left behind: " << name;
  c.check(dir.path());
}

INSTANTIATE_TEST_SUITE_P(Program, Failure, ::testing::ValuesIn(failure_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// Capture names up to the file-name limit: the report's name is cut to fit
// where the input's name plus ".xlsx" would not.
TEST(LongNames, ReportIsWrittenForNamesUpToTheLimit) {
  for (size_t length : {222u, 245u, 250u, 255u}) {
    TempDir dir;
    const std::string stem(length - 5, 'c');
    const fs::path input = dir / (stem + ".pcap");
    write_capture(input);
    const ProgramRun result = run(job(input), dir.path());
    EXPECT_EQ(result.exit_status, exit_report_written) << length << ": " << result.err;
    const fs::path report = report_path_for(input.string());
    EXPECT_TRUE(fs::exists(report)) << length;
    EXPECT_LE(report.filename().string().size(), 255u);
    EXPECT_EQ(report.filename().string().substr(report.filename().string().size() - 5), ".xlsx");
    EXPECT_TRUE(hidden_files(dir.path()).empty()) << length;
  }
}

// Temporaries of a writer (of the workbook or the JSON document) that was
// killed outright go with the next run beside them; those of a writer still
// running stay.
TEST(StaleTemporaries, RemovedWhenTheirWriterIsGone) {
  TempDir dir;
  write_capture(dir / "capture.pcap");
  const std::string dead = ".capture.pcap.xlsx.2147483000-0-0badcafe.tmp";
  const std::string dead_libzip = dead + ".Ab12Cd";
  const std::string alive = fmt::format(".capture.pcap.xlsx.{}-3-0badcafe.tmp", getpid());
  const std::string dead_json = ".capture.json.2147483000-1-0badcafe.tmp";
  const std::string other = ".notes.2147483000-0-0badcafe.tmp";  // not this report's
  for (const auto& name : {dead, dead_libzip, dead_json, alive, other}) std::ofstream(dir / name) << "x";
  const ProgramRun result = run(job(dir / "capture.pcap", dir / "capture.json"), dir.path());
  EXPECT_EQ(result.exit_status, exit_report_written) << result.err;
  EXPECT_FALSE(fs::exists(dir / dead));
  EXPECT_FALSE(fs::exists(dir / dead_libzip));
  EXPECT_FALSE(fs::exists(dir / dead_json));
  EXPECT_TRUE(fs::exists(dir / alive));
  EXPECT_TRUE(fs::exists(dir / other));
}

// A capture whose report takes a while to write (over a second with a debug
// build): many clients, each with sheets of its own.
void write_busy_capture(const fs::path& path) {
  const MacAddress ap = mac("00:11:22:33:44:50");
  std::vector<Bytes> frames{radiotap_beacon()};
  for (int i = 0; i < 400; ++i) {
    const MacAddress sta{{0x02, 0x00, 0x00, 0x00, uint8_t(i >> 8), uint8_t(i)}};
    for (uint16_t seq = 0; seq < 3; ++seq)
      frames.push_back(radiotap(auth_frame(ap, sta, ap, uint16_t((i * 4 + seq) & 0xfff))));
  }
  write_pcap(path, 127, frames);
}

// Which of the job's files the signal comes while it is written.
enum class Writing { workbook, json };

struct InterruptCase {
  int signal_number;
  Writing writing;
};

class Interrupted : public ::testing::TestWithParam<InterruptCase> {};

TEST_P(Interrupted, WhileWritingLeavesNoTemporaryAndTheEarlierReport) {
  const auto [signal_number, writing] = GetParam();
  TempDir dir;
  const fs::path input = dir / "busy.pcap";
  write_busy_capture(input);
  const auto argv = job(input, dir / "busy.json");
  const ProgramRun first = run(argv, dir.path());
  ASSERT_EQ(first.exit_status, exit_report_written) << first.err;
  const std::string earlier_report = read_file(dir / "busy.pcap.xlsx");
  const std::string earlier_json = read_file(dir / "busy.json");

  // The temporary appears when the writer starts to put the file on disk.
  const std::string temporary_stem = writing == Writing::workbook ? ".busy.pcap.xlsx." : ".busy.json.";
  const pid_t pid = spawn(argv, dir.path());
  ASSERT_GT(pid, 0);
  bool seen = false;
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
       !seen && std::chrono::steady_clock::now() < until;) {
    for (const auto& name : hidden_files(dir.path()))
      seen |= name.starts_with(temporary_stem) && name.ends_with(".tmp");
    if (!seen) std::this_thread::sleep_for(std::chrono::microseconds(200));
    if (!seen && waitpid(pid, nullptr, WNOHANG) == pid) FAIL() << "the job ended before it wrote";
  }
  ASSERT_TRUE(seen);
  kill(pid, signal_number);
  const ProgramRun second = wait_for(pid, dir.path());
  EXPECT_EQ(second.signal, signal_number) << "exit status " << second.exit_status;
  EXPECT_TRUE(hidden_files(dir.path()).empty()) << hidden_files(dir.path()).front();
  if (writing == Writing::workbook) {
    EXPECT_EQ(read_file(dir / "busy.pcap.xlsx"), earlier_report);
  }
  EXPECT_EQ(read_file(dir / "busy.json"), earlier_json);
}

INSTANTIATE_TEST_SUITE_P(Program, Interrupted,
                         ::testing::Values(InterruptCase{SIGINT, Writing::workbook},
                                           InterruptCase{SIGTERM, Writing::workbook},
                                           InterruptCase{SIGHUP, Writing::json},
                                           InterruptCase{SIGTERM, Writing::json}),
                         [](const auto& info) {
                           const int s = info.param.signal_number;
                           return std::string(s == SIGINT ? "SIGINT" : s == SIGTERM ? "SIGTERM" : "SIGHUP") +
                                  (info.param.writing == Writing::workbook ? "_workbook" : "_json");
                         });

// Jobs writing the same JSON path each write a temporary of their own. One
// job is held while it writes its document; another writes the same path
// from start to end meanwhile; then the first goes on. Both succeed, and the
// document left is whole: the first job's, renamed last.
TEST(SameJsonPath, AJobWritingMeanwhileDoesNotTouchTheOthersDocument) {
  TempDir dir;
  const fs::path json = dir / "shared.json";
  const auto temporaries = [&] {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.path())) {
      const std::string name = entry.path().filename().string();
      if (name != "shared.json" && (name.starts_with("shared.json") || name.starts_with(".shared.json")))
        names.push_back(name);
    }
    return names;
  };
  std::vector<fs::path> captures;
  for (const char* name : {"held", "meanwhile"}) {
    fs::create_directory(dir / name);
    captures.push_back(dir / name / (std::string(name) + ".pcap"));
    write_busy_capture(captures.back());
  }
  const pid_t held = spawn(job(captures[0], json), captures[0].parent_path());
  ASSERT_GT(held, 0);
  bool writing = false;
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
       !writing && std::chrono::steady_clock::now() < until;) {
    writing = !temporaries().empty();
    if (!writing) std::this_thread::sleep_for(std::chrono::microseconds(200));
    if (!writing && waitpid(held, nullptr, WNOHANG) == held) FAIL() << "the job ended before it wrote";
  }
  ASSERT_TRUE(writing);
  kill(held, SIGSTOP);
  const ProgramRun meanwhile = run(job(captures[1], json), captures[1].parent_path());
  kill(held, SIGCONT);
  const ProgramRun first = wait_for(held, captures[0].parent_path());
  EXPECT_EQ(meanwhile.exit_status, exit_report_written) << meanwhile.err;
  EXPECT_EQ(first.exit_status, exit_report_written) << first.err;
  const auto document = nlohmann::json::parse(read_file(json), nullptr, false);
  ASSERT_FALSE(document.is_discarded()) << "not a whole JSON document";
  EXPECT_EQ(document["file"]["name"], captures[0].string());
  EXPECT_TRUE(temporaries().empty()) << temporaries().front();
}

}  // namespace
