#include "main.h"

#include <new>
#include <optional>
#include <ostream>
#include <string_view>

#include "current.h"
#include "files.h"
#include "gamedir.h"
#include "gamefiles.h"
#include "gamewrite.h"
#include "globdata.h"
#include "input.h"
#include "script.h"

namespace vek {

namespace {

constexpr std::string_view welcome =
    "Sorbex 'Orion2v140' editor, v0.3 Oct 2005.\n"
    "Rebuilt in portable C++ by the vek developers.\n"
    "\n";
constexpr std::string_view call_format = "Format: vek_v021.exe [-e] <filename>\n";

/// Closes the held game files when a recipe ends, however it ends.
struct closed_at_end {
  game_files& game;
  explicit closed_at_end(game_files& g) : game(g) {}
  closed_at_end(const closed_at_end&) = delete;
  closed_at_end& operator=(const closed_at_end&) = delete;
  ~closed_at_end() { game.close(); }
};

/// The start both recipes share: the game directory opened under the lock,
/// so that no translation replaces the game files meanwhile, and the script
/// judged against the files held.
err_c begin_run(run& r, run_lock& lock, bool writing, bool& locked) {
  if (const err_c rc = open_game_dir(r.game, lock, writing, locked); rc != no_error) return rc;
  return script_is_game_file(r.txt_fname, r.game) ? e_script_is_game_file : no_error;
}

}  // namespace

// ---- Start, command line and messages --------------------------------------

int init(int argc, char** argv, std::ostream& con, run& r) {
  con << welcome;
  r.op_mode = translating;
  if (argc < 2 || argc > 4) {
    con << call_format << std::flush;
    return 1;
  }
  r.txt_fname = argv[argc - 1];
  for (int i = argc - 2; i >= 1; --i) {
    const std::string_view arg(argv[i]);
    if (arg == "-e") {
      r.op_mode = extracting;
    } else if (arg != "-d") {  // -d, the one target there is, changes nothing
      con << call_format << std::flush;
      return 1;
    }
  }
  return 0;
}

void error(err_c code, dword line, std::ostream& con) {
  const result_message* msg = find_result(code);
  if (msg == nullptr) {
    con << "Result code " << code << '\n' << std::flush;
    return;
  }
  if (msg->line_prefix) con << "Line " << (static_cast<unsigned long long>(line) + 1) << ": ";
  con << msg->text << '\n' << std::flush;
}

int main(int argc, char** argv, std::ostream& con) {
  // A console that closes early (a pipe into head) must not end the run
  // half way; the exit status still tells the result.
  os::ignore_broken_pipe();
  run r;
  if (init(argc, argv, con, r) != 0) return 1;
  err_c rc = no_error;
  try {
    if (r.op_mode == translating) {
      con << "Translation mode.\n" << std::flush;
      rc = translate(r);
    } else {
      con << "Extraction mode.\n" << std::flush;
      rc = extract(r);
    }
  } catch (const std::bad_alloc&) {
    rc = e_out_of_memory;
  }
  error(rc, r.error_line, con);
  return rc == no_error ? 0 : 2;
}

// ---- The recipes -----------------------------------------------------------

err_c extract(run& r) {
  const closed_at_end held(r.game);
  run_lock lock;
  bool locked = false;
  if (const err_c rc = check_script_name(r.txt_fname); rc != no_error) return rc;
  if (const err_c rc = begin_run(r, lock, false, locked); rc != no_error) return rc;
  game_tables tables;
  if (const err_c rc = load_blocks(r.game, tables); rc != no_error) return rc;
  if (const err_c rc = load_gamever(r.game, tables); rc != no_error) return rc;
  if (const err_c rc = load_archive(r.game, tables); rc != no_error) return rc;
  add_builtin_names(tables);
  for (rec_t t = 0; t < rec_t_cnt; ++t) tables.labels(t).generate(std_label[at(t)]);
  // A game file replaced while it was read makes a script that could mix
  // two games. Unlocked, that was a translation by another user; under the
  // lock no vek run replaces one, so another program did: its read failed.
  if (const err_c rc = game_file_replaced(r.game); rc != no_error) return locked ? rc : e_busy;
  return store_script(r.txt_fname, tables);
}

err_c translate(run& r) {
  r.error_line = 0;
  const closed_at_end held(r.game);
  run_lock lock;
  std::optional<game_write> replace;
  gamever_bytes gamever;
  game_now now;
  game_tables tables;
  {
    // The script first: one without the version line is refused before
    // any game file is looked up, locked or opened. Only the checks on its
    // name alone come before.
    if (const err_c rc = check_script_name(r.txt_fname); rc != no_error) return rc;
    script_source script;
    const int fd = open_script(r.txt_fname, script);
    if (fd < 0) return e_open_script;
    input txt(fd);
    if (txt.bad()) return e_open_script;
    if (const err_c rc = check_version(txt); rc != no_error) return txt.read_failed() ? e_open_script : rc;
    bool locked = false;
    if (const err_c rc = begin_run(r, lock, true, locked); rc != no_error) return rc;
    replace.emplace(r.game);
    if (const err_c rc = replace->remove_leftovers(); rc != no_error) return rc;
    if (const err_c rc = load_blocks(r.game, tables); rc != no_error) return rc;
    read_gamever_bytes(r.game.exe.fd(), gamever);
    if (const err_c rc = load_current(r.game, gamever, now); rc != no_error) return rc;
    const parse_result read = parse_tables(txt, tables, &now);
    r.error_line = read.line;
    if (read.rc != no_error) return txt.read_failed() ? e_open_script : read.rc;
  }
  const archive_rest rest{now.archive_header(), now.archive_tail()};
  if (const err_c rc = replace->make_from_tables(tables, rest, gamever, false); rc != no_error) return rc;
  const commit_outcome done = replace->commit();
  if (done.ok()) return no_error;
  return done.how == commit_outcome::end::exe_failed ? e_exe_write : e_lbx_write;
}

}  // namespace vek
