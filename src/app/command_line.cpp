#include "app/command_line.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <filesystem>
#include <fmt/format.h>

namespace tarnwick {
namespace {

// `texts`: one or more values (argparse's nargs='+' with action='extend');
// `repeated`: one value, the option may be given again (action='append').
enum class Kind { flag, text, texts, integer, repeated };

struct OptionDef {
  const char* short_name;  // nullptr for a long-only option
  const char* long_name;
  const char* metavar;
  Kind kind;
  const char* help;
};

constexpr OptionDef option_defs[] = {
    {"-h", "--help", nullptr, Kind::flag, "show this help message and exit"},
    {"-V", "--version", nullptr, Kind::flag, "show program's version number and exit"},
    {"-i", "--input-file", "INPUT_FILE", Kind::texts,
     "File to be procesed, either OTA capture, from sniffer mode APs, or CAPWAP. Several files or folders "
     "(searched recursively for captures, by extension and by content) are analysed in parallel, one line per "
     "capture. '-' reads one pcap or pcapng capture (also gzip-compressed) from standard input, and then needs -o "
     "or --no-workbook"},
    {"-o", "--output", "PATH", Kind::text,
     "Write the workbook to PATH instead of beside the capture (into PATH/CAPTURE_NAME.xlsx when PATH is a "
     "folder). With several captures PATH is a folder (created if missing) holding one workbook per capture"},
    {nullptr, "--no-workbook", nullptr, Kind::flag,
     "Write no workbook, only what --json and -s ask for (one of them is needed)"},
    {"-bc", "--beacon-count", "BEACON_COUNT", Kind::integer,
     "Minimum beacon frames heard  per BSSD to report it, default is 10"},
    {"-fc", "--frame-count", "FRAME_COUNT", Kind::integer,
     "Minimum frames heard per client to report it, default is 10"},
    {"-v", "--verbose", nullptr, Kind::flag, "Report repeating events individually, show probe req/responses"},
    {"-d", "--debug", nullptr, Kind::flag, "Display debug level analysis messages"},
    {"-s", "--summary", nullptr, Kind::flag,
     "With -i, also print a summary of the results to standard output (BSSIDs with at least -bc beacons, clients "
     "with at least -fc frames)"},
    {"-j", "--jobs", "JOBS", Kind::integer,
     "With several captures, how many to analyse at once, each in a process of its own; default is one per core"},
    {nullptr, "--json", "PATH", Kind::text,
     "Also write the results as a JSON document to PATH, or to standard output with '-' (the log lines then go to "
     "standard error). With several captures PATH is a folder (created if missing) holding one document per "
     "capture, named after it: PATH/CAPTURE_NAME.json"},
    {nullptr, "--merge", nullptr, Kind::flag,
     "Analyse the -i captures (files, or every capture in a folder) as one capture of the site: clocks aligned on "
     "the frames several adapters heard, frames interleaved by time, a frame heard twice counted once. One "
     "workbook (beside the first capture as CAPTURE_NAME.merged.xlsx, or -o) and one JSON document for the set"},
    {"-k", "--key", "KEY", Kind::repeated,
     "A key to prove the passphrase and decrypt protected traffic with, as in Wireshark's 802.11 key table: "
     "wpa-pwd:PASSPHRASE[:SSID] (without SSID tried for every SSID), wpa-psk:HEX (a PMK of 32 or 48 octets) or "
     "tk:HEX (a temporal key). May be repeated. Other users can see a command line: prefer --keys"},
    {nullptr, "--keys", "FILE", Kind::text,
     "Read keys from FILE, one KEY (as for -k) a line; '#' starts a comment line. The keys never reach the "
     "report; only which key matched does"},
};

// The same table stands in README.md under "Exit status".
constexpr std::string_view exit_status_help =
    "\nexit status:\n"
    "  0  the workbook (unless --no-workbook) and the JSON document (with --json) were written\n"
    "  1  unexpected failure, or the window cannot open (no display)\n"
    "  2  usage error (unknown option, missing or non-integer value, -j below 1, --json - or -i -\n"
    "     with several captures, -i - without -o or --no-workbook, --no-workbook without --json\n"
    "     or -s, a bad key entry (-k) or keys file (--keys))\n"
    "  3  the input cannot be read or is not a capture (missing, a folder without captures,\n"
    "     no permission, a named pipe or device (use -i - for a pipe), empty, damaged in its\n"
    "     first record)\n"
    "  4  the capture holds no 802.11 frame to analyse\n"
    "  5  the workbook or the JSON document could not be written (no space, no permission,\n"
    "     write-protected earlier report)\n"
    "  several captures: 0 when every capture's workbook (and JSON document) was written, else\n"
    "     the highest status among the captures that failed (one whose analysis crashed counts\n"
    "     as 1); each failure is named on standard error\n"
    "  interrupted by SIGINT, SIGTERM or SIGHUP: ends by that signal (shell status 128+N),\n"
    "     leaving no temporary file\n"
    "the reason for a non-zero status is printed on standard error\n";

bool from_standard_input(const std::vector<std::string>& input_files) {
  return std::any_of(input_files.begin(), input_files.end(), reads_standard_input);
}

// The name argparse shows in the usage line: the short form when there is one.
const char* usage_name(const OptionDef& o) { return o.short_name ? o.short_name : o.long_name; }

// What follows an option's name in the usage and help texts.
std::string value_text(const OptionDef& o) {
  if (!o.metavar) return "";
  if (o.kind == Kind::texts) return fmt::format(" {0} [{0} ...]", o.metavar);
  return fmt::format(" {}", o.metavar);
}

std::string usage_line(const std::string& program) {
  std::string line = "usage: " + program;
  for (const auto& o : option_defs) line += fmt::format(" [{}{}]", usage_name(o), value_text(o));
  return line + "\n";
}

std::string help_text(const std::string& program) {
  std::string text = usage_line(program) + "\nTarnwick\n\noptions:\n";
  for (const auto& o : option_defs) {
    const std::string value = value_text(o);
    std::string names = o.short_name ? fmt::format("{}{}, {}{}", o.short_name, value, o.long_name, value)
                                     : fmt::format("{}{}", o.long_name, value);
    names = "  " + names;
    // argparse puts help at column 24, on the next line when the names are longer.
    if (names.size() <= 22)
      text += fmt::format("{:<24}{}\n", names, o.help);
    else
      text += fmt::format("{}\n{:<24}{}\n", names, "", o.help);
  }
  text += exit_status_help;
  return text;
}

ParseExit usage_error(const std::string& program, const std::string& message) {
  return {2, usage_line(program) + fmt::format("{}: error: {}\n", program, message)};
}

const OptionDef* find_option(const std::string& name) {
  for (const auto& o : option_defs)
    if ((o.short_name && name == o.short_name) || name == o.long_name) return &o;
  return nullptr;
}

// argparse takes "-5" as a value (a negative number), "-x" as an option.
bool looks_like_option(const std::string& arg) {
  if (arg.size() < 2 || arg[0] != '-') return false;
  return !(std::isdigit(static_cast<unsigned char>(arg[1])) || arg[1] == '.');
}

bool looks_like_key_entry(const std::string& arg) {
  return arg.starts_with("wpa-pwd:") || arg.starts_with("wpa-psk:") || arg.starts_with("tk:");
}

std::string option_label(const OptionDef& o) {
  return o.short_name ? fmt::format("{}/{}", o.short_name, o.long_name) : std::string(o.long_name);
}

}  // namespace

std::variant<CommandLine, ParseExit> parse_command_line(const std::string& program,
                                                        const std::vector<std::string>& args) {
  CommandLine cl;
  std::vector<std::string> unrecognized;
  bool help = false;
  int key_options = 0;

  auto apply = [&](const OptionDef& o, const std::optional<std::string>& value) -> std::optional<ParseExit> {
    const std::string name = o.long_name;
    if (name == "--help") help = true;
    else if (name == "--version") cl.version = true;
    else if (name == "--verbose") cl.verbose = true;
    else if (name == "--debug") cl.debug = true;
    else if (name == "--summary") cl.summary = true;
    else if (name == "--input-file") cl.input_files.push_back(*value);
    else if (name == "--json") cl.json = *value;
    else if (name == "--output") cl.output = *value;
    else if (name == "--no-workbook") cl.no_workbook = true;
    else if (name == "--merge") cl.merge = true;
    else if (name == "--key") {
      try {
        cl.keys.push_back(parse_key_entry(*value, fmt::format("-k {}", ++key_options)));
      } catch (const KeyEntryError& e) {
        return usage_error(program, fmt::format("argument -k/--key: {}", e.what()));
      }
    } else if (name == "--keys") {
      try {
        for (KeyEntry& entry : read_key_file(*value)) cl.keys.push_back(std::move(entry));
        cl.keys_file_readable_by_others = readable_by_others(*value);
      } catch (const KeyEntryError& e) {
        return usage_error(program, fmt::format("argument --keys: {}", e.what()));
      }
    }
    else {
      int parsed = 0;
      const auto& v = *value;
      auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), parsed);
      if (ec != std::errc() || end != v.data() + v.size() || v.empty())
        return usage_error(program, fmt::format("argument {}: invalid int value: '{}'", option_label(o), v));
      if (name == "--jobs") {
        if (parsed < 1) return usage_error(program, fmt::format("argument {}: must be at least 1, not '{}'", option_label(o), v));
        cl.jobs = parsed;
      } else {
        (name == "--beacon-count" ? cl.beacon_count : cl.frame_count) = parsed;
      }
    }
    return std::nullopt;
  };

  for (size_t i = 0; i < args.size(); ++i) {
    std::string arg = args[i];
    std::optional<std::string> attached;
    if (arg.rfind("--", 0) == 0 && arg.find('=') != std::string::npos) {
      attached = arg.substr(arg.find('=') + 1);
      arg = arg.substr(0, arg.find('='));
    }
    const OptionDef* o = find_option(arg);
    // "-iFILE" and "-bc10": a short option with its value attached.
    if (!o && arg.size() > 2 && arg[0] == '-' && arg[1] != '-') {
      for (const auto& candidate : option_defs) {
        if (!candidate.short_name) continue;
        const std::string s = candidate.short_name;
        if (candidate.kind != Kind::flag && arg.rfind(s, 0) == 0 && arg.size() > s.size()) {
          o = &candidate;
          attached = arg.substr(s.size());
          break;
        }
      }
      // "-vd": several single-letter flags together.
      if (!o) {
        bool all_flags = true;
        for (size_t k = 1; k < arg.size(); ++k) {
          const OptionDef* f = find_option(std::string("-") + arg[k]);
          if (!f || f->kind != Kind::flag) all_flags = false;
        }
        if (all_flags) {
          for (size_t k = 1; k < arg.size(); ++k) apply(*find_option(std::string("-") + arg[k]), std::nullopt);
          continue;
        }
      }
    }
    if (!o) {
      // A capture named without -i, as a file manager's "Open With" passes it.
      if (!looks_like_option(args[i])) cl.window_files.push_back(args[i]);
      else unrecognized.push_back(args[i]);
      continue;
    }
    std::optional<std::string> value;
    if (o->kind == Kind::texts && !attached) {
      // Every following argument up to the next option.
      if (i + 1 >= args.size() || looks_like_option(args[i + 1]))
        return usage_error(program, fmt::format("argument {}: expected at least one argument", option_label(*o)));
      while (i + 1 < args.size() && !looks_like_option(args[i + 1]))
        if (auto failure = apply(*o, args[++i])) return *failure;
      continue;
    }
    if (o->kind != Kind::flag) {
      if (attached) {
        value = attached;
      } else if (i + 1 < args.size() && !looks_like_option(args[i + 1])) {
        value = args[++i];
      } else {
        return usage_error(program, fmt::format("argument {}: expected one argument", option_label(*o)));
      }
    } else if (attached) {
      return usage_error(program, fmt::format("argument {}: ignored explicit argument '{}'", option_label(*o), *attached));
    }
    if (auto failure = apply(*o, value)) return *failure;
    if (help) return ParseExit{0, help_text(program)};
  }
  if (cl.headless()) {
    // With -i the captures are the job's; names beside them are not options.
    unrecognized.insert(unrecognized.end(), cl.window_files.begin(), cl.window_files.end());
    cl.window_files.clear();
  }
  if (!unrecognized.empty()) {
    std::string list;
    // A key entry after a mistyped option is still a secret: named, not shown.
    for (const auto& u : unrecognized)
      list += (list.empty() ? "" : " ") + (looks_like_key_entry(u) ? std::string("(a key entry)") : u);
    return usage_error(program, "unrecognized arguments: " + list);
  }
  if (cl.json && cl.input_files.empty()) return usage_error(program, "argument --json: needs -i");
  if (!cl.keys.empty() && cl.input_files.empty())
    return usage_error(program, "argument -k/--key, --keys: needs -i");
  if (cl.output && cl.input_files.empty()) return usage_error(program, "argument -o/--output: needs -i");
  if (cl.merge && cl.input_files.empty()) return usage_error(program, "argument --merge: needs -i");
  if (cl.merge && from_standard_input(cl.input_files))
    return usage_error(program, "argument --merge: merges capture files, not standard input");
  if (cl.json == "-" && several_captures(cl.input_files) && !cl.merge)
    return usage_error(program,
                       "argument --json: '-' (standard output) takes one capture; with several, give a folder");
  const bool stdin_input = from_standard_input(cl.input_files);
  if (stdin_input && cl.input_files.size() > 1)
    return usage_error(program, "argument -i/--input-file: '-' (standard input) is one capture, given alone");
  if (cl.output == "-")
    return usage_error(program, "argument -o/--output: the workbook needs a file or a folder, not standard output");
  if (cl.no_workbook && cl.output)
    return usage_error(program, "argument -o/--output: not allowed with --no-workbook");
  if (cl.no_workbook && !cl.json && !cl.summary)
    return usage_error(program, "argument --no-workbook: needs --json or -s, or there is nothing to write");
  if (stdin_input && !cl.output && !cl.no_workbook)
    return usage_error(program,
                       "argument -i/--input-file: '-' (standard input) needs -o PATH or --no-workbook: there is no "
                       "folder to write the workbook beside");
  return cl;
}

bool several_captures(const std::vector<std::string>& input_files) {
  if (input_files.size() > 1) return true;
  if (input_files.size() == 1 && reads_standard_input(input_files.front())) return false;
  std::error_code ignored;
  return input_files.size() == 1 && std::filesystem::is_directory(input_files.front(), ignored);
}

Options summary_options(const CommandLine& cl, Options job) {
  job.beacon_count = cl.beacon_count;
  job.frame_count = cl.frame_count;
  job.verbose = cl.verbose;
  job.debug = cl.debug;
  return job;
}

}  // namespace tarnwick
