#include "gamefiles.h"

#include <algorithm>
#include <cstring>
#include <istream>
#include <ostream>

#include "files.h"
#include "globdata.h"

namespace vek {

namespace {

/// Nothing longer than the longest name is ever needed to measure the
/// version string's room.
constexpr int enough = max_name_len + 1;

void put_dword(std::ostream& out, dword v) {
  const std::array<char, 4> b = {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                                 static_cast<char>(v >> 24)};
  out.write(b.data(), b.size());
}

}  // namespace

void add_builtin_names(game_tables& game) {
  for (rec_t t = first_built_in_table; t < rec_t_cnt; ++t) {
    for (const char* n : builtin_names(t)) game.names(t).add_name(n);
  }
}

err_c read_gamever(std::istream& in, game_tables& game) {
  const err_c rc = game.names(version_table).load_str(in);
  return rc == e_lbx_load ? e_exe_load : rc;
}

void read_gamever_bytes(int fd, gamever_bytes& out) {
  // The string, up to `enough` bytes, and one more to see what ends it.
  static_assert(std::tuple_size_v<decltype(gamever_bytes::data)> == static_cast<std::size_t>(enough) + 1);
  out.rc = no_error;
  out.size = 0;
  if (os::seek(fd, rec_ofs[version_table]) != rec_ofs[version_table]) {
    out.rc = e_exe_load;
    return;
  }
  std::size_t got = 0;
  while (got < out.data.size()) {
    const long long n = os::read(fd, out.data.data() + got, out.data.size() - got);
    if (n < 0) out.rc = e_exe_load;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  out.size = out.rc == no_error ? got : 0;
}

std::optional<std::string_view> gamever_in(std::string_view bytes) {
  const std::string_view area = bytes.substr(0, at(max_name_len));
  const std::size_t nul = area.find('\0');
  if (nul == std::string_view::npos) return std::nullopt;
  return area.substr(0, nul);
}

gamever_area measure_gamever(std::string_view bytes) {
  // The NUL bytes after the string stop at the next edit mark.
  const auto next_mark = std::find_if(edit_mark_ofs.begin(), edit_mark_ofs.end(),
                                      [](long m) { return m > rec_ofs[version_table]; });
  const int to_mark =
      next_mark == edit_mark_ofs.end() ? enough : static_cast<int>(*next_mark - rec_ofs[version_table]);
  // A string of `enough` bytes still counts as ended by the NUL right after.
  const std::string_view area = bytes.substr(0, at(enough) + 1);
  const std::size_t nul = area.find('\0');
  if (nul == std::string_view::npos) {  // no NUL: only the bytes that are there
    const int length = static_cast<int>(std::min(area.size(), at(enough)));
    return {length, length};
  }
  const int length = static_cast<int>(nul);
  const std::string_view within = area.substr(0, at(enough));
  const std::size_t after = std::min(within.find_first_not_of('\0', nul), within.size());
  const int nuls = static_cast<int>(std::max(after, nul) - nul);
  return {length, std::max(length + 1, std::min(length + nuls, to_mark))};
}

err_c check_gamever_room(const gamever_area& area, const game_tables& game) {
  const auto needed = game.names(version_table).get_name(0).size() + 1;
  return needed <= static_cast<std::size_t>(area.room) ? no_error : e_gamever_too_long;
}

err_c read_archive(std::istream& in, game_tables& game) {
  if (!in.seekg(names_start)) return e_lbx_load;
  for (rec_t t = first_archive_table; t <= last_archive_table; ++t) {
    if (const err_c rc = game.names(t).load_str(in); rc != no_error) return rc;
  }
  return no_error;
}

std::optional<std::size_t> archive_names(std::string_view lbx, name_lists& out) {
  const auto start = static_cast<std::size_t>(names_start);
  if (lbx.size() < start) return std::nullopt;
  std::size_t pos = start;
  for (rec_t t = first_archive_table; t <= last_archive_table; ++t) {
    auto& list = out[at(t)];
    list.clear();
    list.reserve(at(rec_count[at(t)]));
    for (int k = 0; k < rec_count[at(t)]; ++k) {
      // A name ends at a NUL within the length that extraction accepts.
      const std::size_t span = std::min(lbx.size() - pos, at(max_name_len));
      const void* nul = std::memchr(lbx.data() + pos, '\0', span);
      if (nul == nullptr) return std::nullopt;
      const auto size = static_cast<std::size_t>(static_cast<const char*>(nul) - lbx.data()) - pos;
      list.emplace_back(lbx.data() + pos, size);
      pos += size + 1;
    }
  }
  return pos;
}

bool write_archive(std::ostream& out, const game_tables& game, const archive_rest& rest) {
  constexpr std::array<dword, 3> str_pre = {0xFEAD0006U, 0, static_cast<dword>(names_start)};
  for (const dword v : str_pre) put_dword(out, v);
  // The rest of the header, and whatever follows the names, as the old
  // archive had them: vek does not know what they mean.
  const std::array<char, names_start - 12> zeros{};
  const std::string_view header = rest.header;
  if (header.empty()) {
    out.write(zeros.data(), zeros.size());
  } else {
    out.write(zeros.data(), 4);
    out.write(header.data(), static_cast<std::streamsize>(header.size()));
  }
  dword str_ofs = static_cast<dword>(names_start);
  for (rec_t t = first_archive_table; t <= last_archive_table; ++t)
    str_ofs += static_cast<dword>(game.names(t).store_str(out));
  const std::string_view tail = rest.tail;
  out.write(tail.data(), static_cast<std::streamsize>(tail.size()));
  out.seekp(12);
  put_dword(out, str_ofs);
  out.flush();
  return out.good();
}

err_c patch_exe(int fhand, const gamever_area& old, const game_tables& game) {
  // The version string, then NUL bytes over the rest of a longer old one.
  const std::string_view name = game.names(version_table).get_name(0);
  std::string text(std::max(name.size() + 1, static_cast<std::size_t>(old.length) + 1), '\0');
  name.copy(text.data(), name.size());
  if (seek_to(fhand, rec_ofs[version_table]) != 0 ||
      write_exact(fhand, text.data(), static_cast<int>(text.size())) != 0)
    return e_exe_write;
  for (const long ofs : edit_mark_ofs) {
    if (seek_to(fhand, ofs) != 0 || write_exact(fhand, edit_mark, sizeof edit_mark) != 0) return e_exe_write;
  }
  return no_error;
}

}  // namespace vek
