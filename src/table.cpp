#include "table.h"

#include "record.h"

namespace vek {

namespace {
constexpr int end_directive = rec_t_cnt;
}  // namespace

err_c Table::on_record_line(int n, err_c code, err_c otherwise) {
  if (n < 0) return otherwise;
  record_line = first_line[static_cast<std::size_t>(n)];
  return code;
}

void Table::store(output& out) const {
  out.put_text("\n");
  out.put_dir(type);
  const int name_width = game.names(type).max_len();
  const int label_width = game.labels(type).max_len();
  for (int n = 0; n < rec_count[at(type)]; ++n) Record(game, type, n).store(out, name_width, label_width);
  out.put_dir(end_directive);
}

err_c Table::load(input& in) {
  record_line.reset();
  const err_c rc = [&]() -> err_c {
    int dir = 0;
    if (in.get_dir(dir) != 0) return e_directive;
    if (dir != type) return e_wrong_directive;
    const int count = rec_count[at(type)];
    for (int n = 0; n < count; ++n) {
      Record record(game, type, n, now);
      const err_c record_rc = record.load(in);
      first_line[static_cast<std::size_t>(n)] = record.first_line();
      if (record_rc != no_error) return record_failed(in, n, record_rc);
    }
    // Only blanks and comments may follow the last record: a surplus record
    // line is a mistake, not something to drop. Where the section parts from
    // the game's table by one line, that line is the one to show.
    in.skip_ws();
    if (in.next_char() != '[') {
      const int surplus = now == nullptr ? -1 : now->surplus_record(game, type, count);
      return on_record_line(surplus, e_record_too_many, e_end_expected);
    }
    if (in.get_dir(dir) != 0 || dir != end_directive) return e_end_expected;
    return no_error;
  }();
  failed_at = record_line.value_or(in.line_num);
  return rc;
}

err_c Table::record_failed(input& in, int n, err_c rc) {
  // A damaged name is the whole record's fault, wherever the name ends.
  if (rc == e_name_nul || rc == e_name_damaged) return on_record_line(n, rc, rc);
  // A section that ends before its last record may have lost a line.
  if (rc != e_label_or_name || in.next_char() != '[') return rc;
  const int gap = now == nullptr ? -1 : now->record_after_gap(game, type, n);
  return on_record_line(gap, e_record_missing, rc);
}

}  // namespace vek
