#include "modcommon.h"

#include "current.h"
#include "edition.h"
#include "gamedir.h"
#include "originals.h"
#include "script.h"
#include "shown.h"
#include "userfile.h"

namespace vek::mod_tool {

int output_done(const console& io, int status, bool after_writing) {
  io.out << std::flush;
  if (io.out) return status;
  const int failed = io.fail("standard output could not be written");
  return after_writing ? status : failed;
}

err_c read_game(const game_files& g, game_read& out, bool as_current) {
  game_tables tables;
  read_gamever_bytes(g.exe.fd(), out.gamever);
  if (out.gamever.rc != no_error) return out.gamever.rc;
  if (as_current) {
    out.now = std::make_unique<game_now>();
    if (const err_c rc = load_current(g, out.gamever, *out.now); rc != no_error) return rc;
  }
  if (const err_c rc = load_blocks(g, tables); rc != no_error) return rc;
  if (const err_c rc = load_gamever(g, tables); rc != no_error) return rc;
  // The archive's names as a read of the archive finds them: for the
  // current game, in the bytes that the run read already for what a
  // translation compares with; else in a read of the archive of its own.
  if (!g.lbx.exists()) return e_open_lbx;
  name_lists read_names;
  file_image lbx;
  const name_lists* archive = nullptr;
  if (as_current) {
    archive = out.now->archive_lists();
  } else if (read_image(g.lbx.fd(), g.lbx.info().size, lbx) && archive_names(lbx.chars(), read_names)) {
    archive = &read_names;
  }
  if (archive == nullptr) return e_lbx_load;
  add_builtin_names(tables);
  out.tables = take_state(tables, archive);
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

std::string edition_text(std::span<const std::uint8_t> exe) { return to_string(edition_of(exe)); }

namespace {

/// Kept originals that cannot be read: for an apply, which would keep the
/// game files there, as a translation says it; for a restore, as such.
int fail_unreadable_kept(const console& io, bool restoring) {
  return restoring ? io.fail("the kept original game files in vek-originals cannot be read")
                   : io.fail(e_keep_originals);
}

}  // namespace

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

bool read_mod_file(const std::string& name, const mod_checks& checks, mod& out,
                   std::vector<std::string>& errors) {
  script_source src;
  const int fd = open_script(name.c_str(), src);
  if (fd < 0) {
    errors.push_back(shown(name) + ": could not be opened");
    return false;
  }
  const byte_reader reader = [fd](char* dest, std::size_t n) { return os::read(fd, dest, n); };
  return read_mod(reader, name, checks, out, errors);
}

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

int commit_game(const console& io, const game_files& game, game_write& write) {
  return tell_commit(io, game, write.commit());
}

int tell_commit(const console& io, const game_files& game, const commit_outcome& done) {
  if (done.ok()) return ok;
  // What was to stand ahead of the game files is the command's to word.
  if (done.how == commit_outcome::end::first_failed) return trouble;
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

}  // namespace vek::mod_tool
