// vorsadb: the operator's tool to create, fill, inspect and check Vorsa databases.
// Usage text, argument parsing and dispatch; the work is done in the vorsadb library.
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tools/vorsadb/check.h"
#include "tools/vorsadb/create.h"
#include "tools/vorsadb/export.h"
#include "tools/vorsadb/import.h"
#include "tools/vorsadb/stats.h"
#include "tools/vorsadb/stop_signals.h"
#include "tools/vorsadb/views.h"

namespace {

using namespace vorsa::vorsadb;

// Kept apart from 0, 1 and 2, so a script can tell a wrongly typed command from one that ran and
// failed.
constexpr int kUsageError = 64;

struct Command {
  const char* synopsis;
  const char* description;
};

// This table decides which command names exist and supplies the help text; run() does the
// dispatch. A new command needs an entry here and a branch in run(), otherwise it falls through to
// run_single and is treated as stats. The map sorts by name, so the usage text lists check first
// and views last.
const std::map<std::string, Command> kCommands = {
    {"create",
     {"create NAME --fields F1,F2,... [--block-size N] [--view VIEW=FIELD[,FIELD...]]...",
      "Creates the data file NAME.DB with these fields and an empty index file NAME.IDX of\n"
      "blocks of N bytes (default 2048, at least 128), and enters each view with its key\n"
      "fields into the catalogue; views are numbered 1, 2, ... in the order given. Existing\n"
      "files are never overwritten."}},
    {"import",
     {"import NAME FILE",
      "Adds the records of the tab-separated FILE (one record a line, fields in the data\n"
      "file's order; TAB, LF and backslash written \\t, \\n and \\\\) through the engine, keeping\n"
      "every view in step. The whole file is checked first: a malformed line is reported\n"
      "with its number and nothing is added."}},
    {"export",
     {"export NAME [--view VIEW]",
      "Writes every record to standard output in the tab-separated form of import, in\n"
      "physical order or in the key order of VIEW."}},
    {"views", {"views NAME", "Lists the views of the database with their key fields."}},
    {"check",
     {"check NAME",
      "Verifies the whole database: the index tree, the catalogue, every view's keys against\n"
      "the records, the free-space entries against the holes and the data file's slot chain.\n"
      "Prints each problem found. Exit status 0 when sound, 1 when not, 2 when the database\n"
      "cannot be opened."}},
    {"stats",
     {"stats NAME",
      "Shows records, holes, the index tree's height, its nodes per level and how full they\n"
      "are, and its free blocks."}},
};

void print_usage(std::ostream& out) {
  out << "usage: vorsadb COMMAND ARGUMENTS\n\n";
  for (const auto& [name, command] : kCommands) out << "  vorsadb " << command.synopsis << "\n";
  out << "\nNAME is a database name as the engine resolves it: an optional drive (C:), a\n"
         "directory (absolute or relative, / or \\), a base name of at most 8 characters; the\n"
         "extension is ignored. Drives are mapped to host directories by VORSA_DRIVES\n"
         "(for example C=/srv/bbs); without it C: is the host root.\n\n"
         "Exit statuses: 0 success; 1 the command failed (check: the database is not sound);\n"
         "2 the database or a file cannot be opened; 64 a usage error.\n"
         "`vorsadb COMMAND --help` explains one command.\n";
}

// Returns the exit status so that a caller can report and leave in one statement. An empty command
// name stands for "none recognised": it is not in the table, so the general hint is printed
// instead of a synopsis.
int usage_error(const std::string& command, const std::string& message) {
  std::cerr << "vorsadb: " << message << "\n";
  if (kCommands.count(command)) std::cerr << "usage: vorsadb " << kCommands.at(command).synopsis << "\n";
  else std::cerr << "Try `vorsadb --help`.\n";
  return kUsageError;
}

// The command's arguments: positionals, and options taken as "--opt VALUE" or "--opt=VALUE".
struct Arguments {
  std::vector<std::string> positional;
  // Pairs in the order given, with repeats kept: create relies on this for several --view options,
  // whose order numbers the views.
  std::vector<std::pair<std::string, std::string>> options;
};

// Splits the words after the command name and checks option names against known_options. It does
// not judge values or count positionals; the run_ functions do that. On failure it returns nullopt
// with *error set, and the caller adds the synopsis.
std::optional<Arguments> parse_arguments(const std::string& command, const std::vector<std::string>& args,
                                         const std::vector<std::string>& known_options, std::string* error) {
  Arguments parsed;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Matches "--" at position 0 only. A word with a single dash is a positional, and a bare "--"
    // is looked up as an option and refused.
    if (a.rfind("--", 0) != 0) {
      parsed.positional.push_back(a);
      continue;
    }
    std::string name = a, value;
    // The split is at the first '=' so that later ones stay in the value: --view=bysize=size,name
    // gives the name --view and the value bysize=size,name.
    std::size_t eq = a.find('=');
    bool inline_value = eq != std::string::npos;
    if (inline_value) {
      name = a.substr(0, eq);
      value = a.substr(eq + 1);
    }
    bool known = false;
    for (const auto& k : known_options) known = known || k == name;
    if (!known) {
      *error = "`" + command + "` has no option " + name;
      return std::nullopt;
    }
    if (!inline_value) {
      if (i + 1 == args.size()) {
        *error = "the option " + name + " needs a value";
        return std::nullopt;
      }
      // Takes the next word as it stands, even when it begins with "--", and moves i past it so
      // that the loop does not read it again.
      value = args[++i];
    }
    parsed.options.emplace_back(name, value);
  }
  return parsed;
}

// Checks all the options before calling create_database, so a usage error is reported before any
// file is made. When --fields or --block-size is repeated the last one counts, while each --view
// adds a view.
int run_create(const Arguments& a) {
  if (a.positional.size() != 1) return usage_error("create", "create takes one database name");
  CreateRequest request;
  request.name = a.positional[0];
  // Tells a missing --fields from one given with an empty value; the latter is passed on to
  // create_database.
  bool have_fields = false;
  for (const auto& [name, value] : a.options) {
    if (name == "--fields") {
      request.fields = split_names(value);
      have_fields = true;
    } else if (name == "--block-size") {
      char* end = nullptr;
      long n = std::strtol(value.c_str(), &end, 10);
      // strtol accepts more than a plain number, so each test has its case. An empty value would
      // leave end at the terminator and look complete, "512k" leaves end at the k, and a number
      // too large for long is clamped to its limit and then fails the range test. The range is
      // tested on the long, before it is narrowed to 16 bits.
      if (value.empty() || *end != '\0' || n < kMinBlockSize || n > kMaxBlockSize)
        return usage_error("create", "the block size must be a number from " + std::to_string(kMinBlockSize) +
                                         " to " + std::to_string(kMaxBlockSize));
      request.block_size = static_cast<std::int16_t>(n);
    } else {
      // Only --view can arrive here, because parse_arguments has already refused any name outside
      // the list run() gave it for create.
      ViewOption view;
      std::string error;
      if (!parse_view_option(value, &view, &error)) return usage_error("create", error);
      request.views.push_back(view);
    }
  }
  if (!have_fields) return usage_error("create", "create needs --fields");
  std::string error;
  if (!create_database(request, &error)) {
    std::cerr << "vorsadb: " << error << "\n";
    return 1;
  }
  std::cout << "created " << request.name << " with " << request.fields.size() << " fields and "
            << request.views.size() << " views\n";
  return 0;
}

int run_import(const Arguments& a) {
  if (a.positional.size() != 2) return usage_error("import", "import takes a database name and a file");
  // The last value of the request is true only when standard error is a terminal; a log file or a
  // pipe gets false.
  return import_records({a.positional[0], a.positional[1], isatty(STDERR_FILENO) == 1}, std::cout, std::cerr);
}

int run_export(const Arguments& a) {
  if (a.positional.size() != 1) return usage_error("export", "export takes one database name");
  ExportRequest request{a.positional[0], ""};
  // No name test is needed, since --view is the sole option export accepts. The last one given
  // wins, and without any the view stays empty, which means physical order.
  for (const auto& option : a.options) request.view = option.second;
  return export_records(request, std::cout, std::cerr);
}

// Runs the commands that take a database name and nothing else. Whatever is not views or check is
// handled as stats, so run() must have checked the name first.
int run_single(const std::string& command, const Arguments& a) {
  if (a.positional.size() != 1) return usage_error(command, command + " takes one database name");
  const std::string& name = a.positional[0];
  if (command == "views") return list_views(name, std::cout, std::cerr);
  if (command == "check") return print_check(name, check_database(name), std::cout, std::cerr);
  DatabaseStats stats;
  std::string error;
  if (!gather_stats(name, &stats, &error)) {
    std::cerr << "vorsadb: " << error << "\n";
    // Status 2, not 1: statistics fail when the database cannot be resolved or its data file
    // cannot be read, which the usage text counts as "cannot be opened".
    return 2;
  }
  print_stats(stats, std::cout);
  return 0;
}

int run(std::vector<std::string> args) {
  if (args.empty()) return usage_error("", "no command given");
  // A copy, not a reference: the erase below shifts the vector, and args[0] would then be a
  // different word.
  const std::string command = args[0];
  if (command == "--help" || command == "-h" || command == "help") {
    print_usage(std::cout);
    return 0;
  }
  auto found = kCommands.find(command);
  if (found == kCommands.end()) return usage_error("", "unknown command \"" + command + "\"");
  args.erase(args.begin());
  // Looked for before parsing, so `create --help` prints its help instead of complaining about a
  // missing name or an unknown option.
  for (const auto& a : args) {
    if (a == "--help" || a == "-h") {
      std::cout << "usage: vorsadb " << found->second.synopsis << "\n\n" << found->second.description << "\n";
      return 0;
    }
  }
  // Stays empty for the commands without options, which makes parse_arguments refuse any "--" word
  // given to them.
  std::vector<std::string> options;
  if (command == "create") options = {"--fields", "--block-size", "--view"};
  if (command == "export") options = {"--view"};
  std::string error;
  std::optional<Arguments> parsed = parse_arguments(command, args, options, &error);
  if (!parsed) return usage_error(command, error);
  if (command == "create") return run_create(*parsed);
  if (command == "import") return run_import(*parsed);
  if (command == "export") return run_export(*parsed);
  return run_single(command, *parsed);
}

}  // namespace

int main(int argc, char** argv) {
  int status = run(std::vector<std::string>(argv + 1, argv + argc));
  // What a command writes is its result: output that does not get out is a failed command.
  if (!std::cout.flush()) {
    std::cerr << "vorsadb: writing to standard output failed\n";
    // Only a success is turned into a failure; a status such as 2 or 64 says more and is kept.
    if (status == 0) status = 1;
  }
  // Has to follow the flush: a process ended by a signal's default action does not write out its
  // stream buffers. Without a received signal the call returns and the status counts.
  end_by_stop_signal();  // an import stopped by a signal ends by it, now that all is written
  return status;
}
