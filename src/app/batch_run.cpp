#include "app/batch_run.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <numeric>
#include <cctype>
#include <csignal>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <set>
#include <span>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "capture/capture_reader.h"
#include "capture/omnipeek.h"
#include "common/logging.h"

namespace tarnwick {
namespace fs = std::filesystem;
namespace {

using Clock = std::chrono::steady_clock;

// Extensions of the captures the analysis reads (pcap, pcapng, OmniPeek and
// the names other tools give them).
constexpr std::string_view capture_extensions[] = {".pcap", ".pcapng", ".cap", ".ntar", ".pkt",
                                                    ".apc",  ".dmp",    ".trc"};
// This program's own outputs, never taken for captures.
constexpr std::string_view output_extensions[] = {".xlsx", ".json"};

// A reason longer than this is cut, so the child's report always fits the
// pipe and the child never blocks on it.
constexpr size_t max_reason_bytes = 8192;

std::string lower(std::string text) {
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

bool extension_in(const fs::path& file, std::span<const std::string_view> list) {
  const std::string extension = lower(file.extension().string());
  return std::find(list.begin(), list.end(), extension) != list.end();
}

// The captures in one folder and below, sorted by path.
std::vector<std::string> captures_in_folder(const fs::path& folder, std::string& problem) {
  std::vector<std::string> found;
  std::error_code ec;
  fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
  if (ec) {
    problem = fmt::format("cannot read {}: {}", folder.string(), ec.message());
    return found;
  }
  for (const fs::recursive_directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    std::error_code type_ec;
    if (!it->is_regular_file(type_ec)) continue;  // follows links to files
    const fs::path& file = it->path();
    if (extension_in(file, output_extensions)) continue;
    if (has_capture_extension(file) || starts_like_capture(file.string())) found.push_back(file.string());
  }
  if (ec && found.empty()) {
    problem = fmt::format("cannot read {}: {}", folder.string(), ec.message());
    return found;
  }
  std::sort(found.begin(), found.end());
  if (found.empty())
    problem = fmt::format("cannot read {}: {} holding no capture file", folder.string(), std::strerror(EISDIR));
  return found;
}

// What a child sends back: the outcome and counts on the first line, the
// reason after it.
std::string encode(const JobResult& result) {
  std::string reason = result.reason.substr(0, max_reason_bytes);
  return fmt::format("{} {} {} {} {} {}\n{}", static_cast<int>(result.outcome), result.counts.frames,
                     result.counts.clients, result.counts.client_errors, result.counts.processing_errors,
                     result.counts.without_network, reason);
}

std::optional<JobResult> decode(const std::string& text) {
  std::istringstream in(text);
  int outcome = -1;
  JobResult result;
  if (!(in >> outcome >> result.counts.frames >> result.counts.clients >> result.counts.client_errors >>
        result.counts.processing_errors >> result.counts.without_network))
    return std::nullopt;
  if (outcome < static_cast<int>(JobResult::Outcome::report_written) ||
      outcome > static_cast<int>(JobResult::Outcome::failed))
    return std::nullopt;
  result.outcome = static_cast<JobResult::Outcome>(outcome);
  const size_t newline = text.find('\n');
  if (newline != std::string::npos) result.reason = text.substr(newline + 1);
  return result;
}

void write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data.remove_prefix(static_cast<size_t>(n));
  }
}

std::string read_all(int fd) {
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  return text;
}

std::string read_file(std::FILE* file) {
  std::string text;
  if (!file) return text;
  std::fflush(file);
  if (std::fseek(file, 0, SEEK_SET) != 0) return text;
  char buffer[4096];
  while (size_t n = std::fread(buffer, 1, sizeof buffer, file)) text.append(buffer, n);
  return text;
}

// In the child: standard output into `output`, log lines and standard error
// into `log`, the job run, its result written to `result_fd`. Never returns.
[[noreturn]] void run_child(const CaptureJob& job, size_t index, const std::string& capture, std::FILE* output,
                            std::FILE* log, int result_fd) {
  if (output) ::dup2(fileno(output), STDOUT_FILENO);
  if (log) ::dup2(fileno(log), STDERR_FILENO);
  Logger::send_to_standard_error();
  JobResult result;
  try {
    result = job(index, capture);
  } catch (const std::exception& e) {
    result = {JobResult::Outcome::failed, fmt::format("processing {} failed: {}", capture, e.what())};
  }
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  write_all(result_fd, encode(result));
  ::close(result_fd);
  // No exit handlers or static destructors: they belong to the parent.
  ::_exit(result.exit_status());
}

struct Running {
  pid_t pid;
  size_t index;
  int result_fd;
  std::FILE* output;
  std::FILE* log;
  Clock::time_point started;
};

// While children run: SIGINT, SIGTERM and SIGHUP are passed on to every
// running child (which removes its temporary files and ends), no further
// child starts, and once all have ended this process ends by the signal
// under the handler it had before. The handler reads a fixed table of pids;
// the table changes only while the signals are blocked.
class ForwardedSignals {
 public:
  explicit ForwardedSignals(size_t slots) : pids_(slots, 0) {
    table_ = pids_.data();
    table_size_ = pids_.size();
    received_ = 0;
    struct sigaction action {};
    action.sa_handler = &ForwardedSignals::handle;
    sigemptyset(&action.sa_mask);
    for (int signal : forwarded) sigaddset(&action.sa_mask, signal);
    for (size_t i = 0; i < std::size(forwarded); ++i) {
      ::sigaction(forwarded[i], nullptr, &previous_[i]);
      // A signal ignored by the caller (nohup) stays ignored, here and in the children.
      if (previous_[i].sa_handler != SIG_IGN) ::sigaction(forwarded[i], &action, nullptr);
    }
  }
  ~ForwardedSignals() { restore(); }
  ForwardedSignals(const ForwardedSignals&) = delete;
  ForwardedSignals& operator=(const ForwardedSignals&) = delete;

  bool received() const { return received_ != 0; }

  void block() { ::sigprocmask(SIG_BLOCK, &mask(), &unblocked_); }
  void unblock() { ::sigprocmask(SIG_SETMASK, &unblocked_, nullptr); }

  // With the signals blocked (after block()).
  void remember(pid_t pid) {
    for (size_t i = 0; i < table_size_; ++i)
      if (table_[i] == 0) {
        table_[i] = pid;
        return;
      }
  }
  void forget(pid_t pid) {
    block();
    for (size_t i = 0; i < table_size_; ++i)
      if (table_[i] == pid) table_[i] = 0;
    unblock();
  }

  // In a new child, still blocked: the handlers it had before, then unblocked.
  void restore_in_child() {
    for (size_t i = 0; i < std::size(forwarded); ++i) ::sigaction(forwarded[i], &previous_[i], nullptr);
    unblock();
  }

  void finish() {
    const int signal = received_;
    restore();
    if (signal != 0) ::raise(signal);
  }

 private:
  static constexpr int forwarded[] = {SIGINT, SIGTERM, SIGHUP};

  static const sigset_t& mask() {
    static const sigset_t set = [] {
      sigset_t s;
      sigemptyset(&s);
      for (int signal : forwarded) sigaddset(&s, signal);
      return s;
    }();
    return set;
  }

  static void handle(int signal) {
    received_ = signal;
    for (size_t i = 0; i < table_size_; ++i)
      if (table_[i] > 0) ::kill(table_[i], signal);
  }

  void restore() {
    if (restored_) return;
    restored_ = true;
    for (size_t i = 0; i < std::size(forwarded); ++i) ::sigaction(forwarded[i], &previous_[i], nullptr);
    table_size_ = 0;
    table_ = nullptr;
  }

  static inline volatile std::sig_atomic_t received_ = 0;
  static inline pid_t* volatile table_ = nullptr;
  static inline volatile size_t table_size_ = 0;
  std::vector<pid_t> pids_;
  struct sigaction previous_[std::size(forwarded)] {};
  sigset_t unblocked_{};
  bool restored_ = false;
};

// A signal that asks a job to stop (the user's interrupt, a shutdown), as
// against one that tells of a fault in it.
bool stop_signal(int signal) { return signal == SIGINT || signal == SIGTERM || signal == SIGHUP; }

CaptureOutcome finish(const Running& child, const std::string& capture, int wait_status) {
  CaptureOutcome outcome;
  outcome.index = child.index;
  outcome.capture = capture;
  outcome.seconds = std::chrono::duration<double>(Clock::now() - child.started).count();
  const std::string reported = read_all(child.result_fd);
  ::close(child.result_fd);
  outcome.output = read_file(child.output);
  outcome.log = read_file(child.log);
  if (child.output) std::fclose(child.output);
  if (child.log) std::fclose(child.log);
  if (WIFSIGNALED(wait_status)) {
    const int signal = WTERMSIG(wait_status);
    outcome.signal = signal;
    outcome.result = {JobResult::Outcome::failed,
                      fmt::format("the analysis of {} {} by signal {} ({})", capture,
                                  stop_signal(signal) ? "was interrupted" : "crashed: killed", signal,
                                  strsignal(signal))};
  } else if (auto result = decode(reported)) {
    outcome.result = std::move(*result);
  } else {
    outcome.result = {JobResult::Outcome::failed,
                      fmt::format("the analysis of {} ended without a result (exit status {})", capture,
                                  WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1)};
  }
  return outcome;
}

std::string_view outcome_name(const CaptureOutcome& outcome) {
  using Outcome = JobResult::Outcome;
  if (outcome.signal) return stop_signal(*outcome.signal) ? "interrupted" : "crashed";
  switch (outcome.result.outcome) {
    case Outcome::report_written: return "written";
    case Outcome::input_unreadable: return "unreadable";
    case Outcome::no_frames: return "no 802.11 frame";
    case Outcome::report_not_written: return "not written";
    case Outcome::failed: break;
  }
  return "failed";
}

std::string plural(uint64_t n, std::string_view word) {
  return fmt::format("{} {}{}", n, word, n == 1 ? "" : "s");
}

}  // namespace

bool has_capture_extension(const fs::path& file) {
  fs::path name = file.filename();
  if (lower(name.extension().string()) == ".gz") name = name.stem();
  return extension_in(name, capture_extensions);
}

bool starts_like_capture(const std::string& path) {
  try {
    if (OmnipeekReader::has_omnipeek_magic(path)) return true;
    CaptureInput::Options options;
    options.buffer_size = size_t{64} << 10;
    options.map_file = false;
    CaptureReader reader(path, options);  // reads the header only; throws on anything else
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

CaptureList collect_captures(const std::vector<std::string>& inputs) {
  CaptureList list;
  std::set<std::string> seen;
  auto take = [&](const std::string& path) {
    // The same path twice would write the same workbook twice at once; two
    // links to one capture are two inputs, each with its report beside it.
    std::error_code ec;
    const fs::path key = fs::absolute(path, ec).lexically_normal();
    if (seen.insert(key.string()).second) list.captures.push_back(path);
  };
  for (const auto& input : inputs) {
    std::error_code ec;
    if (!fs::is_directory(input, ec)) {
      take(input);
      continue;
    }
    std::string problem;
    for (const auto& capture : captures_in_folder(input, problem)) take(capture);
    if (!problem.empty()) list.problems.push_back(problem);
  }
  return list;
}

std::vector<std::string> output_paths_in(const std::string& folder, const std::vector<std::string>& captures,
                                         std::string_view extension) {
  std::vector<std::string> paths;
  std::set<std::string> taken;
  for (const auto& capture : captures) {
    const std::string name = fs::path(capture).filename().string();
    std::string file = fmt::format("{}{}", name, extension);
    for (int n = 2; !taken.insert(file).second; ++n) file = fmt::format("{}-{}{}", name, n, extension);
    paths.push_back((fs::path(folder) / file).string());
  }
  return paths;
}

std::vector<CaptureOutcome> run_in_processes(const std::vector<std::string>& captures, unsigned jobs,
                                             const CaptureJob& job,
                                             const std::function<void(const CaptureOutcome&)>& ended) {
  std::vector<CaptureOutcome> outcomes(captures.size());
  std::map<pid_t, Running> running;
  jobs = std::max(jobs, 1u);
  ForwardedSignals signals(jobs);

  auto record = [&](CaptureOutcome outcome) {
    const size_t index = outcome.index;
    outcomes[index] = std::move(outcome);
    if (ended) ended(outcomes[index]);
  };
  auto not_started = [&](size_t index, std::string reason) {
    CaptureOutcome outcome;
    outcome.index = index;
    outcome.capture = captures[index];
    outcome.result = {JobResult::Outcome::failed, std::move(reason)};
    record(std::move(outcome));
  };
  // Waits for any one child of ours and records it. The child stays a zombie
  // until it is out of the signal handler's list, so its pid cannot be
  // reused for another process while the handler may still signal it.
  auto reap_one = [&] {
    siginfo_t info{};
    if (::waitid(P_ALL, 0, &info, WEXITED | WNOWAIT) != 0) {
      if (errno == EINTR) return;
      // No child left to wait for (someone else reaped it): report what remains.
      const int error = errno;
      for (auto& [pid, child] : running) {
        signals.forget(pid);
        CaptureOutcome outcome = finish(child, captures[child.index], 0);
        outcome.result = {JobResult::Outcome::failed,
                          fmt::format("the analysis of {} was lost: {}", captures[child.index], std::strerror(error))};
        record(std::move(outcome));
      }
      running.clear();
      return;
    }
    const pid_t pid = info.si_pid;
    auto it = running.find(pid);
    if (it != running.end()) signals.forget(pid);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (it == running.end()) return;
    const Running child = it->second;
    running.erase(it);
    record(finish(child, captures[child.index], status));
  };

  // The largest captures start first, so that no long analysis starts last
  // while the other cores have nothing left to do.
  std::vector<size_t> start_order(captures.size());
  std::iota(start_order.begin(), start_order.end(), size_t{0});
  std::vector<uintmax_t> sizes(captures.size(), 0);
  for (size_t i = 0; i < captures.size(); ++i) {
    std::error_code unknown_size;
    const uintmax_t size = std::filesystem::file_size(captures[i], unknown_size);
    if (!unknown_size) sizes[i] = size;
  }
  std::stable_sort(start_order.begin(), start_order.end(), [&](size_t a, size_t b) { return sizes[a] > sizes[b]; });

  for (size_t next = 0; next < start_order.size(); ++next) {
    const size_t index = start_order[next];
    while (running.size() >= jobs && !signals.received()) reap_one();
    if (signals.received()) {  // this process ends once the running children have ended: no line
      outcomes[index].index = index;
      outcomes[index].capture = captures[index];
      outcomes[index].result = {JobResult::Outcome::failed,
                                fmt::format("the analysis of {} did not start: interrupted", captures[index])};
      continue;
    }
    int result_pipe[2];
    if (::pipe2(result_pipe, O_CLOEXEC) != 0) {
      const int error = errno;
      if (!running.empty()) {  // out of descriptors: wait for one of ours and try again
        reap_one();
        --next;
        continue;
      }
      not_started(index, fmt::format("cannot start the analysis of {}: {}", captures[index], std::strerror(error)));
      continue;
    }
    Running child{0, index, result_pipe[0], std::tmpfile(), std::tmpfile(), Clock::now()};
    // Nothing buffered may be written twice, by this process and by the child.
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    signals.block();
    const pid_t pid = ::fork();
    if (pid == 0) {
      signals.restore_in_child();
      ::close(result_pipe[0]);
      run_child(job, index, captures[index], child.output, child.log, result_pipe[1]);
    }
    const int fork_error = errno;
    if (pid > 0) signals.remember(pid);
    signals.unblock();
    ::close(result_pipe[1]);
    if (pid < 0) {
      ::close(result_pipe[0]);
      if (child.output) std::fclose(child.output);
      if (child.log) std::fclose(child.log);
      if (!running.empty()) {  // too many processes: wait for one of ours and try again
        reap_one();
        --next;
        continue;
      }
      not_started(index,
                  fmt::format("cannot start the analysis of {}: {}", captures[index], std::strerror(fork_error)));
      continue;
    }
    child.pid = pid;
    running.emplace(pid, child);
  }
  while (!running.empty()) reap_one();
  // Interrupted: the children got the signal too and are gone; this process
  // now ends by it, as a one-capture run does.
  signals.finish();
  return outcomes;
}

// ", 2 clients without network access"; empty when every client got on.
std::string without_network_text(uint64_t clients) {
  return clients ? ", " + plural(clients, "client") + " without network access" : std::string();
}

std::string capture_line(const CaptureOutcome& outcome) {
  const std::string head = fmt::format("{}: {} in {:.2f} s", outcome.capture, outcome_name(outcome), outcome.seconds);
  if (!outcome.result.written()) return head + ": " + outcome.result.reason;
  const JobCounts& counts = outcome.result.counts;
  return fmt::format("{}: {}, {}, {}, {}{}", head, plural(counts.frames, "frame"), plural(counts.clients, "client"),
                     plural(counts.client_errors, "client error"), plural(counts.processing_errors, "processing error"),
                     without_network_text(counts.without_network));
}

int batch_exit_status(const std::vector<CaptureOutcome>& outcomes, const std::vector<std::string>& problems) {
  int status = problems.empty() ? exit_report_written : exit_input_unreadable;
  for (const auto& outcome : outcomes) status = std::max(status, outcome.exit_status());
  return status;
}

unsigned default_jobs() { return std::max(std::thread::hardware_concurrency(), 1u); }

int run_batch(const std::string& program, const BatchSettings& settings, std::ostream& out, std::ostream& err) {
  const auto started = Clock::now();
  const CaptureList list = collect_captures(settings.inputs);
  // The report folders, made before any analysis; a folder that cannot be
  // made fails the run at once.
  const auto paths_in_folder = [&](const std::optional<std::string>& folder, std::string_view what,
                                   std::string_view extension) -> std::optional<std::vector<std::string>> {
    if (!folder) return std::vector<std::string>{};
    std::error_code ec;
    fs::create_directories(*folder, ec);
    if (ec || !fs::is_directory(*folder)) {
      err << program << ": cannot create the " << what << " folder " << *folder << ": "
          << (ec ? ec.message() : std::strerror(ENOTDIR)) << std::endl;
      return std::nullopt;
    }
    return output_paths_in(*folder, list.captures, extension);
  };
  const auto json_paths = paths_in_folder(settings.json_folder, "JSON", ".json");
  const auto workbook_paths = paths_in_folder(settings.workbook_folder, "workbook", ".xlsx");
  if (!json_paths || !workbook_paths) return exit_report_not_written;
  const unsigned jobs = std::max<unsigned>(1, std::min<size_t>(settings.jobs, list.captures.size()));
  out << fmt::format("*** Processing {}, {} at a time", plural(list.captures.size(), "capture"), jobs) << std::endl;

  const Options* summary = settings.summary ? &*settings.summary : nullptr;
  // Captures analysed side by side already keep the cores busy: a reading
  // thread beside each analysis would only take turns with them.
  Options options = settings.options;
  if (jobs > 1) options.single_thread = true;
  const auto job = [&](size_t index, const std::string& capture) {
    std::optional<std::string> json;
    if (settings.json_folder) json = (*json_paths)[index];
    WorkbookTarget workbook{std::nullopt, settings.no_workbook};
    if (settings.workbook_folder) workbook.path = (*workbook_paths)[index];
    return process_file(0, nullptr, capture, options, nullptr, summary, json, workbook);
  };
  const auto outcomes = run_in_processes(list.captures, jobs, job, [&](const CaptureOutcome& outcome) {
    out << capture_line(outcome) << '\n';
    if (summary) out << outcome.output;
    out.flush();
  });

  // The totals of the captures written, as their lines show them.
  JobCounts total;
  size_t written = 0;
  for (const auto& outcome : outcomes) {
    if (!outcome.result.written()) continue;
    ++written;
    total.frames += outcome.result.counts.frames;
    total.clients += outcome.result.counts.clients;
    total.client_errors += outcome.result.counts.client_errors;
    total.processing_errors += outcome.result.counts.processing_errors;
    total.without_network += outcome.result.counts.without_network;
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
  out << fmt::format("*** Done: {} in {:.2f} s: {} written ({}, {}, {}, {}{}), {} failed",
                     plural(outcomes.size(), "capture"), seconds, written, plural(total.frames, "frame"),
                     plural(total.clients, "client"), plural(total.client_errors, "client error"),
                     plural(total.processing_errors, "processing error"),
                     without_network_text(total.without_network), outcomes.size() - written)
      << std::endl;

  for (const auto& problem : list.problems) err << program << ": " << problem << '\n';
  for (const auto& outcome : outcomes) {
    if (outcome.result.written()) continue;
    err << program << ": " << outcome.result.reason;
    // What a crashed child last said is the best clue to where it was.
    if (outcome.signal && !stop_signal(*outcome.signal)) {
      std::string_view log = outcome.log;
      while (!log.empty() && log.back() == '\n') log.remove_suffix(1);
      if (!log.empty()) err << "; its last output: " << log.substr(log.rfind('\n') + 1);
    }
    err << '\n';
  }
  err.flush();
  return batch_exit_status(outcomes, list.problems);
}

}  // namespace tarnwick
