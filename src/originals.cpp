#include "originals.h"

#include "edition.h"
#include "filecopy.h"

namespace vek {

namespace {

/// Keeps the game file `name`, held on `file`, when it is there and the
/// folder does not hold it yet, as a whole-file copy in `kept`: 0 or 57.
err_c keep_original(const folder& kept, const std::string& name, const held_file& file) {
  if (!file.exists()) return no_error;
  // Never over what stands there: a kept original is never replaced.
  replacement copy(name, kept, false);
  // What an interrupted run left goes first, also beside an original kept.
  if (!copy.remove_leftover()) return e_keep_originals;
  // A folder that cannot be read may hold the original already: a copy of
  // the current file would replace it.
  std::string entry;
  switch (kept.find(name, entry)) {
    case folder::lookup::found: return no_error;
    case folder::lookup::unreadable: return e_keep_originals;
    case folder::lookup::missing: break;
  }
  copy_steps whole;
  whole.set_id = false;
  whole.remove_leftover = false;  // done above
  return copy_into(copy, file.fd(), whole) ? no_error : e_keep_originals;
}

/// Whether the executable kept in `kept`, when there is one, is of the
/// edition of the one held: 0, or 58 when it is of another (the way back
/// would lead to another game), 57 when it cannot be read (it may be of
/// either), 40 when the one held cannot. Found as `keep_original` finds it.
err_c check_kept_edition(const folder& kept, const game_files& game) {
  std::string entry;
  held_file original;
  switch (open_regular(kept, game.exe_name, original, entry)) {
    case folder::lookup::found: break;
    case folder::lookup::missing: return no_error;
    case folder::lookup::unreadable: return e_keep_originals;
  }
  // Another length is another edition: nothing need be read to know.
  if (original.info().size != game.exe.info().size) return e_other_edition;
  file_image kept_image;
  if (!read_image(original.fd(), original.info().size, kept_image)) return e_keep_originals;
  file_image held_image;
  if (!read_image(game.exe.fd(), game.exe.info().size, held_image)) return e_exe_load;
  return same_edition(kept_image.bytes(), held_image.bytes()) ? no_error : e_other_edition;
}

/// `kept_originals::state` of a lookup that did not find its file.
kept_originals::state not_found(folder::lookup how) {
  return how == folder::lookup::missing ? kept_originals::state::partial : kept_originals::state::unreadable;
}

}  // namespace

bool in_kept_originals() {
  std::string here;
  if (os::current_name(here) && equal_ignoring_case(here, originals_dir)) return true;
  // By identity too: a short name (Windows) names the folder otherwise.
  // The name alone is looked at, with no listing of the parent: where
  // names differ by case, the name of the directory itself told already.
  folder parent;
  file_info kept;
  file_info cwd;
  return parent.open_existing("..") && os::entry_info(parent.dir(), originals_dir, kept) &&
         kept.kind == file_kind::directory && os::dir_info(os::current(), cwd) && kept.id == cwd.id;
}

bool originals_there() { return kind_of(originals_dir) == file_kind::directory; }

folder::lookup open_regular(const folder& in, std::string_view name, held_file& f, std::string& entry) {
  if (const folder::lookup how = in.find(name, entry); how != folder::lookup::found) return how;
  if (!f.open_in(in, entry, false) || !f.exists() || f.info().kind != file_kind::regular)
    return folder::lookup::unreadable;
  return folder::lookup::found;
}

kept_originals::state kept_originals::open_folder() {
  if (kind_of(originals_dir) == file_kind::missing) return state::none;
  return dir.open_trusted(originals_dir) ? state::held : state::refused;
}

kept_originals::state kept_originals::open(bool exe_only) {
  if (const state folder_state = open_folder(); folder_state != state::held) return folder_state;
  if (const auto how = open_regular(dir, exe_fname, files.exe, files.exe_name); how != folder::lookup::found)
    return not_found(how);
  if (exe_only) return state::held;
  if (const auto how = open_regular(dir, str_fname, files.lbx, files.lbx_name); how != folder::lookup::found)
    return not_found(how);
  return state::held;
}

kept_verdict judge_kept(const file_image* exe, bool any_edition, bool exe_only) {
  kept_verdict v;
  kept_originals k;
  switch (k.open(exe_only)) {
    case kept_originals::state::none: v.what = kept_verdict::is::none; return v;
    case kept_originals::state::refused: v.what = kept_verdict::is::refused; return v;
    case kept_originals::state::partial: v.what = kept_verdict::is::partial; return v;
    case kept_originals::state::unreadable: v.what = kept_verdict::is::unreadable; return v;
    case kept_originals::state::held: break;
  }
  if (!read_image(k.files.exe.fd(), k.files.exe.info().size, v.exe)) {
    v.what = kept_verdict::is::unreadable;
  } else if (exe != nullptr && !same_edition(v.exe.bytes(), exe->bytes()) && !any_edition) {
    v.what = kept_verdict::is::other_edition;
  }
  return v;
}

bool is_kept_original(const char* name) {
  folder kept;
  if (!kept.open_existing(originals_dir)) return false;
  for (const char* game_file : {exe_fname, str_fname}) {
    const std::string entry = kept.find(game_file);
    if (!entry.empty() && same_file(name, (std::string(originals_dir) + "/" + entry).c_str())) return true;
  }
  return false;
}

err_c keep_originals(const game_files& game, bool edition_checked) {
  folder kept;
  if (!kept.open_or_make(originals_dir)) return e_keep_originals;
  // Before anything is changed in the folder: stale originals stop the
  // translation rather than being taken for this game's.
  if (!edition_checked) {
    if (const err_c rc = check_kept_edition(kept, game); rc != no_error) return rc;
  }
  if (const err_c rc = keep_original(kept, game.exe_name, game.exe); rc != no_error) return rc;
  return keep_original(kept, game.lbx_name, game.lbx);
}

err_c foresee_replacing(const game_files& game) {
  const bool here_writable = os::writable_dir(os::current());
  kept_originals kept;
  switch (kept.open_folder()) {
    case kept_originals::state::none:
      if (!here_writable) return e_keep_originals;
      break;
    case kept_originals::state::held: {
      const auto to_keep = [&kept](const std::string& name, const held_file& file) {
        std::string entry;
        return file.exists() && kept.dir.find(name, entry) != folder::lookup::found;
      };
      if ((to_keep(game.exe_name, game.exe) || to_keep(game.lbx_name, game.lbx)) &&
          !os::writable_dir(kept.dir.dir()))
        return e_keep_originals;
      break;
    }
    default: return e_keep_originals;
  }
  return here_writable ? no_error : e_exe_write;
}

}  // namespace vek
