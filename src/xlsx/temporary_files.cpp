#include "xlsx/temporary_files.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdint>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

namespace tarnwick::xlsx {
namespace {

bool is_continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Temporary files of different writers in one directory must not collide: the
// name carries the process id, a per-process counter and a random part. The
// target's name is cut so that the whole name, with the ".XXXXXX" that libzip
// appends to its own temporary when the package is rewritten, stays within
// the file-name limit of 255 bytes.
constexpr size_t temporary_name_stem_bytes = 200;

std::string temporary_stem(const std::filesystem::path& target) {
  std::string name = target.filename().string();
  if (name.size() <= temporary_name_stem_bytes) return name;
  size_t cut = temporary_name_stem_bytes;
  while (cut > 0 && is_continuation_byte(name[cut])) --cut;
  return name.substr(0, cut);
}

}  // namespace

std::filesystem::path temporary_sibling(const std::filesystem::path& target) {
  static std::atomic<unsigned> counter{0};
  static const uint32_t salt = std::random_device{}();
  std::string name = fmt::format(".{}.{}-{}-{:08x}.tmp", temporary_stem(target), getpid(), counter++, salt);
  return target.parent_path() / name;
}

namespace {

// The writer process of a temporary of ours: ".STEM.PID-N-HEX8.tmp", maybe
// followed by libzip's ".XXXXXX". nullopt for any other name.
std::optional<pid_t> temporary_owner(std::string_view name, std::string_view stem) {
  if (name.size() < stem.size() + 2 || name[0] != '.' || name.substr(1, stem.size()) != stem) return std::nullopt;
  std::string_view rest = name.substr(1 + stem.size());
  if (rest.empty() || rest[0] != '.') return std::nullopt;
  rest.remove_prefix(1);
  const size_t tmp = rest.find(".tmp");
  if (tmp == std::string_view::npos) return std::nullopt;
  const std::string_view tail = rest.substr(tmp + 4);
  if (!tail.empty() && (tail.size() != 7 || tail[0] != '.')) return std::nullopt;
  const std::string_view id = rest.substr(0, tmp);  // PID-N-HEX8
  long pid = 0;
  unsigned count = 0;
  uint32_t salt = 0;
  const char* end = id.data() + id.size();
  auto [p1, e1] = std::from_chars(id.data(), end, pid);
  if (e1 != std::errc{} || p1 == end || *p1 != '-' || pid <= 0) return std::nullopt;
  auto [p2, e2] = std::from_chars(p1 + 1, end, count);
  if (e2 != std::errc{} || p2 == end || *p2 != '-') return std::nullopt;
  auto [p3, e3] = std::from_chars(p2 + 1, end, salt, 16);
  if (e3 != std::errc{} || p3 != end || end - (p2 + 1) != 8) return std::nullopt;
  return static_cast<pid_t>(pid);
}

bool process_alive(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

}  // namespace

// Temporaries left behind by a writer killed outright (SIGKILL, a power cut).
void remove_stale_temporaries(const std::filesystem::path& target) {
  const auto directory = target.parent_path().empty() ? std::filesystem::path(".") : target.parent_path();
  const std::string stem = temporary_stem(target);
  std::error_code error;
  std::filesystem::directory_iterator it(directory, error);
  for (; !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
    const std::string name = it->path().filename().string();
    const auto owner = temporary_owner(name, stem);
    if (!owner || *owner == getpid() || process_alive(*owner)) continue;
    std::error_code ignored;
    std::filesystem::remove(it->path(), ignored);
  }
}

namespace {

// ---- temporaries removed on SIGINT, SIGTERM and SIGHUP ----
//
// A fixed table that a signal handler can read: no allocation, no locks. A
// slot is `claimed` while its owner fills or empties it, and only `live`
// slots are touched by the handler.
enum SlotState : int { slot_free, slot_claimed, slot_live };
struct LiveTemporary {
  std::atomic<int> state{slot_free};
  char directory[PATH_MAX];
  char name[NAME_MAX + 1];
};
constexpr size_t live_temporary_slots = 16;
LiveTemporary live_temporaries[live_temporary_slots];
constexpr int cleanup_signals[] = {SIGINT, SIGTERM, SIGHUP};

// Async-signal-safe: the temporary itself and every entry of its directory
// whose name is the temporary's followed by "." (libzip's own temporary).
void remove_live_temporary(const LiveTemporary& slot) {
  const int dir = ::open(slot.directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return;
  ::unlinkat(dir, slot.name, 0);
  const size_t length = std::strlen(slot.name);
  alignas(8) char buffer[4096];
  for (;;) {
    const long got = ::syscall(SYS_getdents64, dir, buffer, sizeof buffer);
    if (got <= 0) break;
    for (long at = 0; at < got;) {
      struct Entry {
        uint64_t ino;
        int64_t off;
        unsigned short reclen;
        unsigned char type;
        char name[1];
      };
      const auto* entry = reinterpret_cast<const Entry*>(buffer + at);
      if (std::strncmp(entry->name, slot.name, length) == 0 && entry->name[length] == '.') {
        ::unlinkat(dir, entry->name, 0);
      }
      at += entry->reclen;
    }
  }
  ::close(dir);
}

void remove_temporaries_and_die(int signal_number) {
  const int saved = errno;
  for (const auto& slot : live_temporaries) {
    if (slot.state.load(std::memory_order_acquire) == slot_live) remove_live_temporary(slot);
  }
  errno = saved;
  // Die of the same signal, as the default action would, so that the parent
  // sees how the process ended.
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  ::sigaction(signal_number, &action, nullptr);
  ::raise(signal_number);
}

// Registers the temporary for removal by the signal handler; the slot's index
// or -1 when the path does not fit or every slot is in use.
int register_live_temporary(const std::filesystem::path& temporary) {
  const auto directory = temporary.parent_path().empty() ? std::filesystem::path(".") : temporary.parent_path();
  std::error_code error;
  const std::string absolute = std::filesystem::absolute(directory, error).string();
  const std::string name = temporary.filename().string();
  if (error || absolute.size() >= PATH_MAX || name.size() > NAME_MAX) return -1;
  for (size_t i = 0; i < live_temporary_slots; ++i) {
    int expected = slot_free;
    if (!live_temporaries[i].state.compare_exchange_strong(expected, slot_claimed)) continue;
    std::memcpy(live_temporaries[i].directory, absolute.c_str(), absolute.size() + 1);
    std::memcpy(live_temporaries[i].name, name.c_str(), name.size() + 1);
    live_temporaries[i].state.store(slot_live, std::memory_order_release);
    return static_cast<int>(i);
  }
  return -1;
}

void unregister_live_temporary(int slot) {
  if (slot >= 0) live_temporaries[slot].state.store(slot_free, std::memory_order_release);
}

}  // namespace

RemovedOnSignals::RemovedOnSignals(const std::filesystem::path& temporary)
    : slot_(register_live_temporary(temporary)) {}

RemovedOnSignals::~RemovedOnSignals() { unregister_live_temporary(slot_); }

void remove_temporaries_on_signals() {
  // A file-size limit (ulimit -f) would kill the process by SIGXFSZ halfway
  // through a write, leaving its temporary; ignored, the write fails with
  // EFBIG and the writer reports it and removes the temporary.
  ::signal(SIGXFSZ, SIG_IGN);
  for (int signal_number : cleanup_signals) {
    struct sigaction current {};
    if (::sigaction(signal_number, nullptr, &current) != 0) continue;
    // An ignored signal (nohup) stays ignored; a handler of the caller's stays.
    if (current.sa_handler != SIG_DFL || (current.sa_flags & SA_SIGINFO)) continue;
    struct sigaction action {};
    action.sa_handler = remove_temporaries_and_die;
    sigemptyset(&action.sa_mask);
    for (int other : cleanup_signals) sigaddset(&action.sa_mask, other);
    ::sigaction(signal_number, &action, nullptr);
  }
}

}  // namespace tarnwick::xlsx
