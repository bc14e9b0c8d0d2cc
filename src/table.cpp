#include "table.h"

#include <vector>

#include "current.h"
#include "globdata.h"
#include "record.h"

namespace vek {

namespace {
constexpr int end_directive = rec_t_cnt;

// The line where each record of the section being read starts, for a
// message about a record as a whole.
std::vector<dword> first_line;

/// `code` on the line where record `n` starts; `otherwise` as it stands
/// when `n` is -1 (no such record).
err_c on_record_line(int n, err_c code, err_c otherwise) {
  if (n < 0) return otherwise;
  line_num = first_line[static_cast<std::size_t>(n)];
  return code;
}
}  // namespace

void Table::store(output& out) const {
  const auto t = static_cast<std::size_t>(type);
  out.put_text("\n");
  out.put_dir(type);
  const int name_width = names[t]->max_len();
  const int label_width = labels[t]->max_len();
  for (int n = 0; n < rec_count[t]; ++n) Record(type, n).store(out, name_width, label_width);
  out.put_dir(end_directive);
}

err_c Table::load(input& in) const {
  int dir = 0;
  if (in.get_dir(dir) != 0) return e_directive;
  if (dir != type) return e_wrong_directive;
  const int count = rec_count[static_cast<std::size_t>(type)];
  first_line.resize(static_cast<std::size_t>(count));
  for (int n = 0; n < count; ++n) {
    Record record(type, n);
    const err_c rc = record.load(in);
    first_line[static_cast<std::size_t>(n)] = record.first_line();
    if (rc != no_error) return record_failed(in, n, rc);
  }
  // Only blanks and comments may follow the last record: a surplus record
  // line is a mistake, not something to drop. Where the section parts from
  // the game's table by one line, that line is the one to show.
  in.skip_ws();
  if (in.next_char() != '[')
    return on_record_line(current::surplus_record(type, count), e_record_too_many, e_end_expected);
  if (in.get_dir(dir) != 0 || dir != end_directive) return e_end_expected;
  return no_error;
}

err_c Table::record_failed(input& in, int n, err_c rc) const {
  // A damaged name is the whole record's fault, wherever the name ends.
  if (rc == e_name_nul || rc == e_name_damaged) return on_record_line(n, rc, rc);
  // A section that ends before its last record may have lost a line.
  if (rc != e_label_or_name || in.next_char() != '[') return rc;
  return on_record_line(current::record_after_gap(type, n), e_record_missing, rc);
}

}  // namespace vek
