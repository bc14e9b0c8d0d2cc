/*
 * Turns vek-mod's command line into one command's run and exit status. `main` calls `run_command`,
 * which answers a request for help or the version first and otherwise picks the command from
 * `argv[1]`. The chosen parser walks the arguments from `argv[2]`, fills an options object on its
 * own stack and calls the command's function only once the whole line has been accepted, so a
 * usage error stops the run before that function starts. Each refusal goes through `usage`, and
 * the statuses come back up unchanged to `main`, which flushes both streams before returning.
 */
#include "modcommand.h"

#include <algorithm>
#include <array>
#include <new>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "modapply.h"
#include "modcommon.h"
#include "modcsv.h"
#include "moddiff.h"
#include "modlist.h"
#include "modmergecmd.h"
#include "modremove.h"
#include "modrestore.h"
#include "shown.h"

namespace vek::mod_tool {

namespace {

// Printed after each usage error and at the head of the help. The option tests are written out in
// the parsers, so an option added to one of them must be added here and in `help_text` by hand.
constexpr std::string_view usage_text =
    "Usage: vek-mod diff [BASE [NEW]] [-o FILE] [--stat] [--any-edition]\n"
    "                    [--title T] [--author A] [--mod-version V]\n"
    "       vek-mod apply [--dry-run] [--later-wins] [--any-edition] MOD...\n"
    "       vek-mod restore [--any-edition]\n"
    "       vek-mod list [-v]\n"
    "       vek-mod remove [--dry-run] [--later-wins] MOD...\n"
    "       vek-mod merge [-o FILE] [--title T] [--author A] [--mod-version V]\n"
    "                     MOD...\n"
    "       vek-mod export [-o DIR] [KEYWORD...]\n"
    "       vek-mod import [--dry-run] [-o FILE] CSV...\n";
constexpr std::string_view help_text =
    "Mods for the game edition 'Orion2v140' as changes only, applied three-way.\n"
    "Run in the game's directory, where orion2~1.exe and techname.lbx are.\n"
    "\n"
    "  diff     writes the changes from BASE (default: vek-originals) to NEW\n"
    "           (default: the game here; a directory or a script) as a mod\n"
    "  apply    applies the mods to the game files; conflicts change nothing\n"
    "  restore  puts the game files back as vek-originals holds them\n"
    "  list     the mods applied (logged in vek-mods), what the game holds of\n"
    "           each, and the edits made outside mods\n"
    "  remove   takes logged mods out (MOD: the number list shows, the file's\n"
    "           name, or the mod file), keeping the others and the edits\n"
    "  merge    writes one mod that does what applying the MODs one run each does;\n"
    "           it reads no game, and writes both lines of each conflict\n"
    "  export   writes each table (or those named by their keywords) as KEYWORD.csv,\n"
    "           a file for a spreadsheet\n"
    "  import   applies the edits made to such files as one mod, as apply does\n"
    "\n"
    "  -o FILE        diff, merge: write the mod into FILE, not standard output;\n"
    "                 import: write the mod into FILE and change no game file\n"
    "  -o DIR         export: write the files into DIR, not the current directory\n"
    "  --stat         how many fields and names changed in each table\n"
    "  --title T, --author A, --mod-version V\n"
    "                 what the mod diff or merge writes says of itself\n"
    "  --any-edition  accept another edition of the executable\n"
    "  --dry-run      say what apply would do, and change nothing\n"
    "  --later-wins   settle conflicts: a later mod wins, and a mod over the game\n"
    "                 (remove: the later mod or the edit outside mods wins)\n"
    "  -v             list each field that is not as the mods set it\n"
    "\n"
    "Exit status: 0 done (diff, import -o: no change), 1 diff or import -o found\n"
    "changes or apply or merge found conflicts, 2 any other trouble.\n";
constexpr std::string_view version_text = "vek-mod 0.3\n";

// Returns `trouble` (2), so a parser can refuse and leave in one statement. It writes to `err`
// alone, which keeps a refusal out of a mod sent to standard output.
int usage(const console& io, std::string_view why) {
  io.err << "vek-mod: " << why << '\n' << usage_text << std::flush;
  return trouble;
}

/// The options of diff that set a header line about the mod, each to its
/// text.
struct about_option {
  std::string_view option;
  // A pointer to a member, so one table serves the `about` of both `diff_options` and
  // `merge_options`; the object is supplied only in `take_about`.
  std::string mod_about::*text;
};
// The size is part of the type: a fourth option needs the 3 raised too, or the initializer does
// not compile.
constexpr std::array<about_option, 3> about_options = {{
    {"--title", &mod_about::title},
    {"--author", &mod_about::author},
    {"--mod-version", &mod_about::version},
}};

/// Takes the text of option `o` at `argv[i]` into `about`: 0, or the
/// status of its refusal. Blanks at its end are dropped, as a read of the
/// mod would drop them.
int take_about(const console& io, const about_option& o, char* arg, mod_about& about) {
  // Null means that the option was the last argument, as the callers check the index before they
  // read `argv`.
  if (arg == nullptr) return usage(io, std::string(o.option) + " needs a text");
  std::string_view text(arg);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  // Judged after the trimming and before the store, so the refusal concerns the text that would be
  // kept, and a refused text leaves `about` as it was.
  if (const std::string why = about_refusal(text); !why.empty())
    return usage(io, std::string(o.option) + ' ' + why);
  about.*o.text = text;
  return ok;
}

/// The option of a header line that `a` is, or null.
const about_option* about_option_of(std::string_view a) {
  const auto k = std::find_if(about_options.begin(), about_options.end(),
                              [a](const about_option& o) { return o.option == a; });
  // The pointer is into a table of static storage, so it stays valid after the return.
  return k != about_options.end() ? &*k : nullptr;
}

// Options and operands may stand in any order, so operands are gathered first and given their
// meaning after the loop.
int diff_command(const console& io, int argc, char** argv) {
  diff_options o;
  std::vector<std::string> operands;
  for (int i = 2; i < argc; ++i) {
    const std::string_view a(argv[i]);
    if (const about_option* about = about_option_of(a)) {
      ++i;
      // The next argument is taken as the text whatever it looks like: `--title -o` sets the title
      // "-o". With `diff --title` alone, `i` becomes 3, equal to `argc`, and null is passed.
      if (const int rc = take_about(io, *about, i < argc ? argv[i] : nullptr, o.about); rc != ok) return rc;
    } else if (a == "-o") {
      // An empty name is none: the mod must not go to standard output then.
      if (++i >= argc || *argv[i] == '\0') return usage(io, "-o needs a file name");
      o.out_file = argv[i];
    } else if (a == "--stat") {
      o.stat = true;
    } else if (a == "--any-edition") {
      o.any_edition = true;
    } else if (a.size() > 1 && a[0] == '-') {
      // A lone "-" has size 1 and so counts as an operand. A "--" is refused like any unknown
      // option, so a name that begins with a dash has to be given with a path, as in `./-x`.
      return usage(io, "unknown option " + shown(a));
    } else {
      operands.emplace_back(a);
    }
  }
  if (operands.size() > 2) return usage(io, "diff takes at most BASE and NEW");
  if (!operands.empty()) {
    o.base = operands[0];
    // Tells a BASE that was named from the default one, which `base` alone would not show if both
    // were spelled the same.
    o.base_given = true;
  }
  // Set only with two operands: `diff old` leaves `next` at its default, while `diff old new` sets
  // it to "new".
  if (operands.size() == 2) o.next = operands[1];
  return diff(io, o);
}

int apply_command(const console& io, int argc, char** argv) {
  apply_options o;
  for (int i = 2; i < argc; ++i) {
    const std::string_view a(argv[i]);
    if (a == "--dry-run") {
      o.dry_run = true;
    } else if (a == "--later-wins") {
      o.later_wins = true;
    } else if (a == "--any-edition") {
      o.any_edition = true;
    } else if (a.size() > 1 && a[0] == '-') {
      return usage(io, "unknown option " + shown(a));
    } else {
      // The order on the command line is kept; under `--later-wins` it decides which mod is the
      // later one.
      o.mods.emplace_back(a);
    }
  }
  if (o.mods.empty()) return usage(io, "apply needs at least one mod");
  return apply(io, o);
}

int restore_command(const console& io, int argc, char** argv) {
  bool any_edition = false;
  for (int i = 2; i < argc; ++i) {
    const std::string_view a(argv[i]);
    // There are no operands here, so anything but the one flag is refused, and giving the flag
    // twice changes nothing.
    if (a != "--any-edition") return usage(io, "unknown option or operand " + shown(a));
    any_edition = true;
  }
  return restore(io, any_edition);
}

int list_command(const console& io, int argc, char** argv) {
  bool verbose = false;
  for (int i = 2; i < argc; ++i) {
    const std::string_view a(argv[i]);
    if (a != "-v") return usage(io, "unknown option or operand " + shown(a));
    verbose = true;
  }
  return list(io, verbose);
}

// `--any-edition` is not among the options here, so it is refused as unknown, unlike in
// `apply_command`.
int remove_command(const console& io, int argc, char** argv) {
  remove_options o;
  for (int i = 2; i < argc; ++i) {
    const std::string_view a(argv[i]);
    if (a == "--dry-run") {
      o.dry_run = true;
    } else if (a == "--later-wins") {
      o.later_wins = true;
    } else if (a.size() > 1 && a[0] == '-') {
      return usage(io, "unknown option " + shown(a));
    } else {
      o.mods.emplace_back(a);
    }
  }
  if (o.mods.empty()) return usage(io, "remove needs at least one mod");
  return remove(io, o);
}

int merge_command(const console& io, int argc, char** argv) {
  merge_options o;
  for (int i = 2; i < argc; ++i) {
    const std::string_view a(argv[i]);
    if (const about_option* about = about_option_of(a)) {
      ++i;
      if (const int rc = take_about(io, *about, i < argc ? argv[i] : nullptr, o.about); rc != ok) return rc;
    } else if (a == "-o") {
      // The step comes first in the test: with `-o` as the last argument the left side is already
      // true, and `argv[i]`, then the null at the end, is not dereferenced.
      if (++i >= argc || *argv[i] == '\0') return usage(io, "-o needs a file name");
      o.out_file = argv[i];
    } else if (a.size() > 1 && a[0] == '-') {
      return usage(io, "unknown option " + shown(a));
    } else {
      o.mods.emplace_back(a);
    }
  }
  if (o.mods.empty()) return usage(io, "merge needs at least one mod");
  return merge(io, o);
}

int export_command(const console& io, int argc, char** argv) {
  export_options o;
  for (int i = 2; i < argc; ++i) {
    const std::string_view a(argv[i]);
    if (a == "-o") {
      if (++i >= argc || *argv[i] == '\0') return usage(io, "-o needs a directory");
      o.dir = argv[i];
    } else if (a.size() > 1 && a[0] == '-') {
      return usage(io, "unknown option " + shown(a));
    } else if (!table_of(a)) {
      // Checked while parsing, so one wrong keyword refuses the export before `export_tables`
      // starts. The dash test stands before it, so that a mistyped option is reported as an option
      // and not as a keyword.
      return usage(io, "no table has the keyword " + shown(a));
    } else {
      o.keywords.emplace_back(a);
    }
  }
  // No keyword is no error here, unlike the empty operand lists of apply, remove, merge and
  // import: it asks for each table.
  return export_tables(io, o);
}

int import_command(const console& io, int argc, char** argv) {
  import_options o;
  for (int i = 2; i < argc; ++i) {
    const std::string_view a(argv[i]);
    if (a == "--dry-run") {
      o.dry_run = true;
    } else if (a == "-o") {
      if (++i >= argc || *argv[i] == '\0') return usage(io, "-o needs a file name");
      o.out_file = argv[i];
    } else if (a.size() > 1 && a[0] == '-') {
      return usage(io, "unknown option " + shown(a));
    } else {
      // Only the name is taken; whether the file exists is not looked at here.
      o.files.emplace_back(a);
    }
  }
  if (o.files.empty()) return usage(io, "import needs at least one file");
  return import_tables(io, o);
}

int run_command(const console& io, int argc, char** argv) {
  // Also guards the read of `argv[1]` below.
  if (argc < 2) return usage(io, "a command is needed");
  // Asked for anywhere, help and the version are all a run does.
  for (int i = 1; i < argc; ++i) {
    const std::string_view a(argv[i]);
    if (a == "--help" || a == "-h") {
      io.out << usage_text << '\n' << help_text;
      // `ok` is returned only if the text could be written; a failed flush makes it 2.
      return output_done(io, ok);
    }
    if (a == "--version") {
      io.out << version_text;
      return output_done(io, ok);
    }
  }
  // The command must be the first argument: `vek-mod --stat diff` is refused with "--stat" as the
  // unknown command.
  const std::string_view command(argv[1]);
  if (command == "diff") return diff_command(io, argc, argv);
  if (command == "apply") return apply_command(io, argc, argv);
  if (command == "restore") return restore_command(io, argc, argv);
  if (command == "list") return list_command(io, argc, argv);
  if (command == "remove") return remove_command(io, argc, argv);
  if (command == "merge") return merge_command(io, argc, argv);
  if (command == "export") return export_command(io, argc, argv);
  if (command == "import") return import_command(io, argc, argv);
  return usage(io, "unknown command " + shown(command));
}

}  // namespace

// Being in a namespace, this is not the program's entry point but a function to be called with the
// streams to use.
int main(int argc, char** argv, std::ostream& out, std::ostream& err) {
  // Stands ahead of the first output, since `run_command` may write at once.
  os::ignore_broken_pipe();
  const console io{out, err};
  int status = trouble;
  try {
    status = run_command(io, argc, argv);
  } catch (const std::bad_alloc&) {
    // Memory that runs out anywhere in a command ends as a message and status 2. Other exceptions
    // are not caught here.
    status = io.fail(e_out_of_memory);
  }
  // The status is settled by now and these flushes do not change it; a command that must report
  // lost output does so through `output_done`.
  out << std::flush;
  err << std::flush;
  return status;
}

}  // namespace vek::mod_tool
