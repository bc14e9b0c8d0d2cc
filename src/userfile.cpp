#include "userfile.h"

#include <string>

#include "filecopy.h"
#include "files.h"
#include "os.h"

namespace vek {

namespace {

/// True when the entry `name` of `dir` is still what was found there at
/// the start: the file held on `old`, or nothing when `old` found none.
bool still_the_file(const folder& dir, const std::string& name, const held_file& old) {
  file_info now{};
  if (!os::entry_info(dir.dir(), name.c_str(), now))
    return !old.exists() && os::last_error() == os::error::not_found;
  return old.exists() && now.id == old.info().id;
}

/// Keeps the file open on `old`, the entry `name` of `dir` about to be
/// replaced, as `name` with `suffix`, replacing an older copy.
bool keep_backup(const folder& dir, const std::string& name, std::string_view suffix, int old) {
  replacement backup(with_suffix(name, suffix), dir);
  return copy_into(backup, old, {});
}

/// Writes into the device or FIFO `name` of `dir`, held on `held`, opened
/// as it is when it is still that one.
user_file_end write_device(const folder& dir, const std::string& name, held_file& held,
                           const content_writer& write) {
  const int fd = held.open_to_write(dir, name);
  if (fd < 0) return user_file_end::not_created;
  bool ok = write(fd);
  if (!os::close(fd)) ok = false;
  return ok ? user_file_end::done : user_file_end::not_written;
}

}  // namespace

user_file_end write_user_file(const char* name, const user_file_rules& rules, const content_writer& write) {
  if (rules.shell_descriptors) {
    if (const int fd = named_descriptor(name); fd >= 0)
      return write(fd) ? user_file_end::done : user_file_end::not_written;
  }
  const std::string path = resolve_links(name);
  const std::string last(last_part_of(path));
  folder dir;
  held_file old;
  if (path.empty() || !dir.open_path(directory_of(path)) || !old.open_in(dir, last, false))
    return user_file_end::not_opened;
  switch (old.info().kind) {
    case file_kind::directory:
    case file_kind::link: return user_file_end::not_regular;
    case file_kind::other:
      return rules.devices ? write_device(dir, last, old, write) : user_file_end::not_regular;
    case file_kind::missing: break;
    case file_kind::regular:
      if (!old.info().writable) return user_file_end::read_only;
      break;
  }
  replacement file(last, dir);
  if (!file.remove_leftover()) return user_file_end::busy;
  if (!file.create()) return user_file_end::not_created;
  if (old.exists() && !file.attributes_from(old.fd())) return user_file_end::not_written;
  if (!write(file.fd()) || !file.finish()) return user_file_end::not_written;
  if (!rules.backup_suffix.empty() && old.exists() && !same_contents(old.fd(), file.fd()) &&
      !keep_backup(dir, last, rules.backup_suffix, old.fd()))
    return user_file_end::not_written;
  // An editor may have saved meanwhile, by renaming a file of its own over
  // the name: that text is newer than anything this run read or kept.
  if (rules.check_saved_meanwhile && !still_the_file(dir, last, old)) return user_file_end::not_written;
  return file.commit_over(old) ? user_file_end::done : user_file_end::not_written;
}

}  // namespace vek
