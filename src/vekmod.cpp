#include "vekmod.h"

#include <array>
#include <cstring>
#include <new>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "current.h"
#include "edition.h"
#include "filecopy.h"
#include "files.h"
#include "gamedir.h"
#include "gamefiles.h"
#include "gamestate.h"
#include "gamewrite.h"
#include "globdata.h"
#include "input.h"
#include "modfile.h"
#include "modmerge.h"
#include "script.h"
#include "shown.h"
#include "userfile.h"

namespace vek::mod_tool {

namespace {

constexpr std::string_view usage_text =
    "Usage: vek-mod diff [BASE [NEW]] [-o FILE] [--stat] [--any-edition]\n"
    "       vek-mod apply [--dry-run] [--later-wins] [--any-edition] MOD...\n"
    "       vek-mod restore [--any-edition]\n";
constexpr std::string_view help_text =
    "Mods for the game edition 'Orion2v140' as changes only, applied three-way.\n"
    "Run in the game's directory, where orion2~1.exe and techname.lbx are.\n"
    "\n"
    "  diff     writes the changes from BASE (default: vek-originals) to NEW\n"
    "           (default: the game here; a directory or a script) as a mod\n"
    "  apply    applies the mods to the game files; conflicts change nothing\n"
    "  restore  puts the game files back as vek-originals holds them\n"
    "\n"
    "  -o FILE        write the mod into FILE instead of standard output\n"
    "  --stat         how many fields and names changed in each table\n"
    "  --any-edition  accept another edition of the executable\n"
    "  --dry-run      say what apply would do, and change nothing\n"
    "  --later-wins   settle conflicts: a later mod wins, and a mod over the game\n"
    "\n"
    "Exit status: 0 done (diff: no change), 1 diff found changes or apply found\n"
    "conflicts, 2 any other trouble.\n";
constexpr std::string_view version_text = "vek-mod 0.3\n";

constexpr int ok = 0;
constexpr int differ = 1;
constexpr int trouble = 2;

/// Where the messages go, each one line with the program's name.
struct console {
  std::ostream& out;
  std::ostream& err;
  int fail(std::string_view what) const {
    err << "vek-mod: " << what << '\n' << std::flush;
    return trouble;
  }
  /// The line of a result (results.h).
  int fail(err_c code) const { return fail(result_words(code)); }
};

/// Flushes standard output: `status`, or where the output could not be
/// written a message and 2, but where the game files were written already
/// (`after_writing`: it was a report of what was done) the run's status.
int output_done(const console& io, int status, bool after_writing = false) {
  io.out << std::flush;
  if (io.out) return status;
  const int failed = io.fail("standard output could not be written");
  return after_writing ? status : failed;
}

int usage(const console& io, std::string_view why) {
  io.err << "vek-mod: " << why << '\n' << usage_text << std::flush;
  return trouble;
}

// ---- Games read ------------------------------------------------------------

/// A game read whole: its tables, its executable's bytes, and the version
/// string's bytes as a translation reads them.
struct game_read {
  game_state tables;
  file_image exe;
  gamever_bytes gamever;
};

/// Reads the game held in `g` into the stores and then `out`; with
/// `as_current`, also as what a translation compares with (current.h).
err_c read_game(const game_files& g, game_read& out, bool as_current) {
  init_glob();
  read_gamever_bytes(g.exe.fd(), out.gamever);
  if (out.gamever.rc != no_error) return out.gamever.rc;
  if (as_current) {
    if (const err_c rc = load_current(g, out.gamever); rc != no_error) return rc;
  }
  if (const err_c rc = load_blocks(g); rc != no_error) return rc;
  if (const err_c rc = load_gamever(g); rc != no_error) return rc;
  // The archive's names as a read of the archive finds them: for the
  // current game, in the bytes that the run read already for what a
  // translation compares with; else in a read of the archive of its own.
  if (!g.lbx.exists()) return e_open_lbx;
  name_lists read_names;
  file_image lbx;
  const name_lists* archive = nullptr;
  if (as_current) {
    archive = current::archive_lists();
  } else if (read_image(g.lbx.fd(), g.lbx.info().size, lbx) && archive_names(lbx.chars(), read_names)) {
    archive = &read_names;
  }
  if (archive == nullptr) return e_lbx_load;
  add_builtin_names();
  out.tables = take_state(archive);
  if (!read_image(g.exe.fd(), g.exe.info().size, out.exe)) return e_exe_load;
  return no_error;
}

/// Opens the game files of `dir` (not the current directory: no lock).
err_c open_game_in(const folder& dir, game_files& g) {
  std::string exe;
  std::string lbx;
  if (dir.find(exe_fname, exe) != folder::lookup::found) return e_open_exe;
  if (dir.find(str_fname, lbx) != folder::lookup::found) return e_open_lbx;
  g.exe_name = exe;
  g.lbx_name = lbx;
  if (!g.exe.open_in(dir, exe, false) || !g.exe.exists() || g.exe.info().kind != file_kind::regular)
    return e_open_exe;
  if (!g.lbx.open_in(dir, lbx, false) || !g.lbx.exists() || g.lbx.info().kind != file_kind::regular)
    return e_open_lbx;
  return no_error;
}

constexpr std::string_view kept_refused =
    "vek-originals is refused: it must be a directory of your own that no one else may write";

std::string edition_text(std::span<const std::uint8_t> exe) { return to_string(edition_of(exe)); }

/// Kept originals that cannot be read: for an apply, which would keep the
/// game files there, as a translation says it; for a restore, as such.
int fail_unreadable_kept(const console& io, bool restoring) {
  return restoring ? io.fail("the kept original game files in vek-originals cannot be read")
                   : io.fail(e_keep_originals);
}

/// Judges the kept originals against the game's executable `exe`: none
/// when they may be used (or, without `must_exist`, there are none yet),
/// else the exit status of the refusal, its message given. Another edition
/// is refused unless `any_edition`.
std::optional<int> refuse_kept_originals(const console& io, const file_image* exe, bool any_edition,
                                         bool must_exist) {
  const kept_verdict kept = judge_kept(exe, any_edition, !must_exist);
  switch (kept.what) {
    case kept_verdict::is::usable: return std::nullopt;
    case kept_verdict::is::none:
      if (!must_exist) return std::nullopt;
      return io.fail("there is no vek-originals here: no translation or apply has kept the game files yet");
    case kept_verdict::is::refused: return io.fail(kept_refused);
    case kept_verdict::is::partial:
      if (!must_exist) return std::nullopt;
      return io.fail("vek-originals does not hold both game files");
    case kept_verdict::is::unreadable: return fail_unreadable_kept(io, must_exist);
    case kept_verdict::is::other_edition: break;
  }
  return io.fail("the kept original game files are of another edition: vek-originals holds " +
                 edition_text(kept.exe.bytes()) + ", the game is " + edition_text(exe->bytes()));
}

/// What a failure to open a game directory's files means.
std::string game_dir_problem(err_c rc, const game_files& g) {
  // A file that is there was refused: it could not be opened, or (for a
  // run that replaces it) the user may not replace it.
  switch (rc) {
    case e_open_exe:
      if (g.exe_lookup == folder::lookup::found && g.exe.exists() && g.exe.info().kind == file_kind::regular)
        return shown(g.exe_name) + " cannot be replaced: it is read-only, or not yours to replace";
      return "no executable orion2~1.exe that can be read";
    case e_open_lbx:
      if (g.lbx_lookup == folder::lookup::found && g.lbx.exists() && g.lbx.info().kind == file_kind::regular)
        return shown(g.lbx_name) + " cannot be replaced: it is read-only, or not yours to replace";
      return "no archive techname.lbx that can be read";
    default: return result_words(rc);
  }
}

// ---- diff ------------------------------------------------------------------

struct diff_options {
  std::string base = originals_dir;
  bool base_given = false;
  std::string next = ".";
  std::string out_file;
  bool stat = false;
  bool any_edition = false;
};

/// Every field and name that differs from `a` to `b`, handed to `out` as
/// found (`add_value`, `add_name`), in the order of the script.
template <typename Changes>
void changes_between(const game_state& a, const game_state& b, Changes& out) {
  for (rec_t t = 0; t < rec_t_cnt; ++t) {
    const auto shown = columns_of(t);
    const auto len = static_cast<std::size_t>(record_length(t));
    for (int n = 0; n < rec_count[at(t)]; ++n) {
      if (!names_built_in(t)) {
        const std::string_view old_name = a.name(t, n);
        const std::string_view new_name = b.name(t, n);
        if (old_name != new_name) out.add_name({t, n, 0}, old_name, new_name);
      }
      const byte* x = a.blocks[at(t)].data() + at(n) * len;
      const byte* y = b.blocks[at(t)].data() + at(n) * len;
      if (len == 0 || std::memcmp(x, y, len) == 0) continue;
      for (std::size_t k = 0; k < shown.size(); ++k) {
        const dword old_value = value_in(x, shown[k]);
        const dword new_value = value_in(y, shown[k]);
        if (old_value != new_value) out.add_value({t, n, static_cast<int>(k) + 1}, old_value, new_value);
      }
    }
  }
}

/// How many fields and names changed in each table.
struct change_counts {
  std::array<std::array<std::size_t, 2>, rec_t_cnt> n{};
  std::size_t all = 0;
  void add_value(const field_id& f, dword, dword) { count(f, 0); }
  void add_name(const field_id& f, std::string_view, std::string_view) { count(f, 1); }
  void count(const field_id& f, std::size_t of_names) {
    ++n[at(f.table)][of_names];
    ++all;
  }
};

/// Whether `changed` is `held` with every CR dropped, as a translation's
/// read of the script drops them.
bool only_crs_dropped(std::string_view held, std::string_view changed) {
  std::size_t j = 0;
  for (const char ch : held) {
    if (ch == '\r') continue;
    if (j == changed.size() || changed[j] != ch) return false;
    ++j;
  }
  return j == changed.size();
}

/// The changes a mod can carry, handed on to `out`. A name that would not
/// read back (name_reads_back) is left out when the CR bytes that a
/// translation dropped are all its change, and refused otherwise: the
/// first such field is kept.
template <typename Changes>
struct carried_changes {
  Changes& out;
  std::vector<field_id> left_out;
  std::optional<field_id> refused;
  void add_value(const field_id& f, dword old_value, dword new_value) {
    out.add_value(f, old_value, new_value);
  }
  void add_name(const field_id& f, std::string_view old_name, std::string_view new_name) {
    if (name_reads_back(old_name) && name_reads_back(new_name)) {
      out.add_name(f, old_name, new_name);
    } else if (only_crs_dropped(old_name, new_name)) {
      left_out.push_back(f);
    } else if (!refused) {
      refused = f;
    }
  }
};

/// The changes from `a` to `b` that a mod can carry, into `out`: 0, or the
/// status of the refusal of a name it cannot carry, its message given. The
/// names left out are said.
template <typename Changes>
int carried_between(const console& io, const game_state& a, const game_state& b, Changes& out) {
  carried_changes<Changes> carried{out, {}, {}};
  changes_between(a, b, carried);
  if (carried.refused) {
    return io.fail(field_text(*carried.refused) +
                   ": the name holds CR LF, which a mod cannot carry: nothing written");
  }
  for (const field_id& f : carried.left_out) {
    io.err
        << "vek-mod: " << field_text(f)
        << ": left out: its only change is CR bytes that a translation dropped, which a mod cannot carry\n";
  }
  io.err << std::flush;
  return ok;
}

std::string stat_text(const change_counts& counts) {
  std::string text;
  for (rec_t t = 0; t < rec_t_cnt; ++t) {
    const auto& n = counts.n[at(t)];
    if (n[0] + n[1] == 0) continue;
    text += std::string(directive[at(t)]) + ": " + std::to_string(n[0]) + " fields, " + std::to_string(n[1]) +
            " names\n";
  }
  return text;
}

/// Writes `text` into the file `name`, replaced whole, without a backup:
/// 0 or the status of the failure (its message given).
int write_out_file(const console& io, const std::string& name, std::string_view text) {
  if (const err_c rc = check_script_name(name.c_str()); rc != no_error) {
    return io.fail(
        shown(name) + ": " +
        (rc == e_script_is_game_file ? "that names a game file or the kept originals" : "no file name"));
  }
  // No backup: a mod is made again from the games. Nor is it written
  // through a descriptor or into a device: only into a file of its own.
  constexpr user_file_rules out_rules{};
  const auto write = [text](int fd) {
    for (std::size_t done = 0; done < text.size();) {
      const long long n = os::write(fd, text.data() + done, text.size() - done);
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  };
  switch (write_user_file(name.c_str(), out_rules, write)) {
    case user_file_end::done: return ok;
    case user_file_end::not_opened: return io.fail(shown(name) + ": could not be opened");
    case user_file_end::not_regular: return io.fail(shown(name) + ": not a regular file");
    // A file its owner made read-only is protected, as a script is.
    case user_file_end::read_only:
      return io.fail(shown(name) + ": cannot be replaced: it is read-only, or not yours to replace");
    case user_file_end::busy: return io.fail(shown(name) + ": another run is writing it");
    case user_file_end::not_created:
    case user_file_end::not_written: break;
  }
  return io.fail(shown(name) + ": could not be written");
}

/// The script `name` read over the base game (already read, current.h
/// filled from it) into `out`.
int read_script(const console& io, const std::string& name, const game_read& base, game_state& out) {
  script_source src;
  const int fd = open_script(name.c_str(), src);
  if (fd < 0) return io.fail(shown(name) + ": could not be opened");
  input txt(fd);
  line_num = 0;
  init_glob();
  err_c rc = txt.bad() ? e_open_script : check_version(txt);
  if (rc == no_error) rc = parse_tables(txt);
  if (txt.read_failed()) return io.fail(shown(name) + ": could not be read");
  if (rc == e_version)
    return io.fail(shown(name) + ": no script: its first line lacks " + std::string(ver_info));
  if (const auto text = result_text(rc); rc != no_error && text) {
    return io.fail(shown(name) + ':' + std::to_string(static_cast<unsigned long long>(line_num) + 1) + ": " +
                   std::string(*text));
  }
  add_builtin_names();
  if (check_gamever_room(measure_gamever(base.gamever.view())) != no_error)
    return io.fail(shown(name) + ": the version string is too long for the base game's room");
  out = take_state();
  return ok;
}

int diff(const console& io, const diff_options& o) {
  // Here, the kept originals would be both the game and, as their own
  // vek-originals, the base.
  if (o.next == "." && in_kept_originals()) return io.fail(e_in_kept_originals);
  // The base: a directory with both game files, never the one written.
  kept_originals kept;
  folder given_dir;
  const folder* base_dir = &given_dir;
  if (!o.base_given) {
    // The kept originals, judged as apply, restore and a translation judge
    // them: a folder another user planted would set the mod's OLD values.
    switch (kept.open_folder()) {
      case kept_originals::state::none:
        return io.fail("there is no vek-originals here: no translation or apply has kept the game files yet");
      case kept_originals::state::held: break;
      default: return io.fail(kept_refused);
    }
    base_dir = &kept.dir;
  } else if (!given_dir.open_path(o.base)) {
    return io.fail(shown(o.base) + ": not a directory that can be opened");
  }
  game_files base_files;
  if (const err_c rc = open_game_in(*base_dir, base_files); rc != no_error)
    return io.fail(shown(o.base) + ": " + game_dir_problem(rc, base_files));
  game_read base;
  if (read_game(base_files, base, true) != no_error)
    return io.fail(shown(o.base) + ": the game files could not be read");
  game_state next;
  if (kind_of(o.next.c_str()) == file_kind::directory) {
    game_files next_files;
    run_lock lock;
    err_c rc = no_error;
    folder next_dir;
    if (o.next == ".") {
      bool locked = false;
      rc = open_game_dir(next_files, lock, false, locked);
    } else {
      rc = next_dir.open_path(o.next) ? open_game_in(next_dir, next_files) : e_open_exe;
    }
    if (rc != no_error) return io.fail(shown(o.next) + ": " + game_dir_problem(rc, next_files));
    game_read read;
    if (read_game(next_files, read, false) != no_error)
      return io.fail(shown(o.next) + ": the game files could not be read");
    if (!o.any_edition && !same_edition(base.exe.bytes(), read.exe.bytes())) {
      return io.fail(shown(o.base) + " is of edition " + edition_text(base.exe.bytes()) + ", " +
                     shown(o.next) + " of edition " + edition_text(read.exe.bytes()) +
                     " (--any-edition compares them all the same)");
    }
    next = std::move(read.tables);
  } else {
    if (const int rc = read_script(io, o.next, base, next); rc != ok) return rc;
  }
  // The mod is written as the changes are found, and out from there.
  bool changed = false;
  std::string stat;
  text_bytes mod_bytes;
  if (o.stat) {
    change_counts counts;
    if (const int rc = carried_between(io, base.tables, next, counts); rc != ok) return rc;
    changed = counts.all != 0;
    stat = stat_text(counts);
  } else {
    // Each field changes at most once: room for them all from the start.
    mod_writer out(edition_of(base.exe.bytes()), field_count());
    if (const int rc = carried_between(io, base.tables, next, out); rc != ok) return rc;
    changed = out.lines() != 0;
    mod_bytes = std::move(out).finish();
  }
  const std::string_view text = o.stat ? std::string_view(stat) : mod_bytes.view();
  if (!o.out_file.empty()) {
    if (const int rc = write_out_file(io, o.out_file, text); rc != ok) return rc;
  } else {
    io.out.write(text.data(), static_cast<std::streamsize>(text.size()));
    return output_done(io, changed ? differ : ok);
  }
  return changed ? differ : ok;
}

int diff_command(const console& io, int argc, char** argv) {
  diff_options o;
  std::vector<std::string> operands;
  for (int i = 2; i < argc; ++i) {
    const std::string_view a(argv[i]);
    if (a == "-o") {
      // An empty name is none: the mod must not go to standard output then.
      if (++i >= argc || *argv[i] == '\0') return usage(io, "-o needs a file name");
      o.out_file = argv[i];
    } else if (a == "--stat") {
      o.stat = true;
    } else if (a == "--any-edition") {
      o.any_edition = true;
    } else if (a.size() > 1 && a[0] == '-') {
      return usage(io, "unknown option " + shown(a));
    } else {
      operands.emplace_back(a);
    }
  }
  if (operands.size() > 2) return usage(io, "diff takes at most BASE and NEW");
  if (!operands.empty()) {
    o.base = operands[0];
    o.base_given = true;
  }
  if (operands.size() == 2) o.next = operands[1];
  return diff(io, o);
}

// ---- Putting the new game files in place -------------------------------------

/// What the renames of `write` did, told: 0, or the status of a failure
/// with a message that says what each game file is then: between the two
/// renames the executable is new and the archive old, and the same command
/// run again completes both.
int commit_game(const console& io, const game_files& game, game_write& write) {
  const commit_outcome done = write.commit();
  if (done.ok()) return ok;
  if (done.how == commit_outcome::end::exe_failed && !done.exe_new) return io.fail(e_exe_write);
  if (done.lbx_replaced && !done.lbx_new) {
    if (!done.exe_new) return io.fail(e_lbx_write);
    return io.fail(shown(game.exe_name) + " is the new one, " + shown(game.lbx_name) +
                   " still the old one: run the same command again to complete both");
  }
  // Every rename done; the directory's flush after the last one failed.
  const bool exe_new = done.exe_new;
  const bool lbx_new = done.lbx_new;
  const std::string exe = shown(game.exe_name);
  const std::string lbx = shown(game.lbx_name);
  const std::string renamed =
      exe_new && lbx_new ? exe + " and " + lbx + " are" : (exe_new ? exe : lbx) + " is";
  return io.fail(renamed + " the new " + (exe_new && lbx_new ? "ones" : "one") +
                 ", but the game directory could not be flushed: " + (exe_new && lbx_new ? "they" : "it") +
                 " may not outlast a power loss");
}

// ---- apply -----------------------------------------------------------------

struct apply_options {
  bool dry_run = false;
  bool later_wins = false;
  bool any_edition = false;
  std::vector<std::string> mods;
};

/// Reads the mod file `name` into `out`, judged against the game read as
/// current; its errors into `errors`.
bool read_mod_file(const std::string& name, const game_read& game, mod& out,
                   std::vector<std::string>& errors) {
  script_source src;
  const int fd = open_script(name.c_str(), src);
  if (fd < 0) {
    errors.push_back(shown(name) + ": could not be opened");
    return false;
  }
  mod_checks checks;
  checks.name_fit = [](rec_t t, int k, std::string_view s) { return current::check_name(t, k, s); };
  checks.gamever_room = static_cast<std::size_t>(measure_gamever(game.gamever.view()).room);
  const byte_reader reader = [fd](char* dest, std::size_t n) { return os::read(fd, dest, n); };
  return read_mod(reader, name, checks, out, errors);
}

int apply(const console& io, const apply_options& o) {
  game_files game;
  run_lock lock;
  bool locked = false;
  // A dry run takes the game as the real run would, so that it ends as that
  // run would: under the writer's lock, with game files it may replace.
  if (const err_c rc = open_game_dir(game, lock, true, locked); rc != no_error)
    return io.fail(game_dir_problem(rc, game));
  game_read current_game;
  if (const err_c rc = read_game(game, current_game, true); rc != no_error) return io.fail(rc);
  if (const auto refused = refuse_kept_originals(io, &current_game.exe, false, false)) return *refused;
  const edition here = edition_of(current_game.exe.bytes());
  std::vector<mod> mods(o.mods.size());
  std::vector<std::string> errors;
  for (std::size_t i = 0; i < mods.size(); ++i) {
    if (!read_mod_file(o.mods[i], current_game, mods[i], errors)) continue;
    if (mods[i].made_from != here && !o.any_edition) {
      errors.push_back(shown(o.mods[i]) + ":2: the mod is for edition " + to_string(mods[i].made_from) +
                       ", the game is of edition " + to_string(here) +
                       " (--any-edition applies it all the same)");
    }
  }
  for (const std::string& e : errors) io.err << e << '\n';
  if (!errors.empty()) return io.fail("nothing changed");
  const merge_result merged = merge_mods(current_game.tables, mods, o.later_wins);
  for (const std::string& c : merged.conflicts) io.err << c << '\n';
  io.err << std::flush;
  if (!merged.conflicts.empty() && !o.later_wins) {
    io.err << "vek-mod: " << merged.conflicts.size()
           << (merged.conflicts.size() == 1 ? " conflict" : " conflicts") << ": nothing changed\n"
           << std::flush;
    return differ;
  }
  const bool writes = !(merged.merged == current_game.tables) && !o.dry_run;
  if (!(merged.merged == current_game.tables)) {
    if (o.dry_run) {
      if (const err_c rc = foresee_replacing(game); rc != no_error) return io.fail(rc);
    } else {
      put_state(merged.merged);
      game_write write(game);
      err_c rc = write.remove_leftovers();
      if (rc == no_error) rc = write.make_from_tables(current_game.gamever, true);
      if (rc != no_error) return io.fail(rc);
      if (const int status = commit_game(io, game, write); status != ok) return status;
    }
  }
  for (std::size_t i = 0; i < mods.size(); ++i) {
    io.out << shown(mods[i].file) << ": " << merged.counts[i].changed << " changed, "
           << merged.counts[i].applied << " already applied\n";
  }
  return output_done(io, ok, writes);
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
      o.mods.emplace_back(a);
    }
  }
  if (o.mods.empty()) return usage(io, "apply needs at least one mod");
  return apply(io, o);
}

// ---- restore ---------------------------------------------------------------

int restore(const console& io, bool any_edition) {
  game_files game;
  run_lock lock;
  bool locked = false;
  // The way back must not need the file it may be for: a missing game
  // file is put back, under the name it is kept under.
  if (const err_c rc = open_game_dir(game, lock, true, locked, true); rc != no_error)
    return io.fail(game_dir_problem(rc, game));
  file_image exe;
  if (game.exe.exists() && !read_image(game.exe.fd(), game.exe.info().size, exe)) return io.fail(e_exe_load);
  if (const auto refused = refuse_kept_originals(io, game.exe.exists() ? &exe : nullptr, any_edition, true))
    return *refused;
  kept_originals k;
  if (k.open(false) != kept_originals::state::held) return io.fail(e_keep_originals);
  const bool exe_same = game.exe.exists() && same_contents(k.files.exe.fd(), game.exe.fd());
  const bool lbx_same = game.lbx.exists() && same_contents(k.files.lbx.fd(), game.lbx.fd());
  if (exe_same && lbx_same) {
    io.out << "The game files are the kept originals already: nothing to restore.\n";
    return output_done(io, ok);
  }
  if (!game.exe.exists()) game.exe_name = k.files.exe_name;
  if (!game.lbx.exists()) game.lbx_name = k.files.lbx_name;
  game_write write(game);
  if (const err_c rc =
          write.copy_from_kept(exe_same ? -1 : k.files.exe.fd(), lbx_same ? -1 : k.files.lbx.fd());
      rc != no_error)
    return io.fail(rc);
  if (const int status = commit_game(io, game, write); status != ok) return status;
  io.out << "Restored " << shown(game.exe_name) << " and " << shown(game.lbx_name) << " from "
         << originals_dir << ".\n";
  return output_done(io, ok, true);
}

int restore_command(const console& io, int argc, char** argv) {
  bool any_edition = false;
  for (int i = 2; i < argc; ++i) {
    const std::string_view a(argv[i]);
    if (a != "--any-edition") return usage(io, "unknown option or operand " + shown(a));
    any_edition = true;
  }
  return restore(io, any_edition);
}

int run_command(const console& io, int argc, char** argv) {
  if (argc < 2) return usage(io, "a command is needed");
  // Asked for anywhere, help and the version are all a run does.
  for (int i = 1; i < argc; ++i) {
    const std::string_view a(argv[i]);
    if (a == "--help" || a == "-h") {
      io.out << usage_text << '\n' << help_text;
      return output_done(io, ok);
    }
    if (a == "--version") {
      io.out << version_text;
      return output_done(io, ok);
    }
  }
  const std::string_view command(argv[1]);
  if (command == "diff") return diff_command(io, argc, argv);
  if (command == "apply") return apply_command(io, argc, argv);
  if (command == "restore") return restore_command(io, argc, argv);
  return usage(io, "unknown command " + shown(command));
}

}  // namespace

int main(int argc, char** argv, std::ostream& out, std::ostream& err) {
  os::ignore_broken_pipe();
  const console io{out, err};
  int status = trouble;
  try {
    status = run_command(io, argc, argv);
  } catch (const std::bad_alloc&) {
    status = io.fail(e_out_of_memory);
  }
  deinit_glob();
  out << std::flush;
  err << std::flush;
  return status;
}

}  // namespace vek::mod_tool
