// vek-doctables: prints the per-table part of the script reference from the
// program's own catalogue, so that the reference cannot drift from it.
//
//   vek-doctables DOC            DOC with its generated part made anew, on stdout
//   vek-doctables --check DOC    exit status 1 when DOC's generated part differs
//
// The generated part is everything between the begin and end marker lines;
// the rest of DOC is passed through as it stands.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>

#include "base.h"
#include "catalogue.h"

namespace {

constexpr std::string_view begin_marker = "<!-- Begin of the tables printed by vek-doctables. -->";
constexpr std::string_view end_marker = "<!-- End of the tables printed by vek-doctables. -->";

/// 65535 as "65,535".
std::string grouped(std::uint64_t v) {
  const std::string digits = std::to_string(v);
  std::string out;
  for (std::size_t k = 0; k < digits.size(); ++k) {
    if (k > 0 && (digits.size() - k) % 3 == 0) out += ',';
    out += digits[k];
  }
  return out;
}

/// A field code as the catalogue writes it: the letter, or the byte of a
/// reference code in octal.
std::string code_name(char c) {
  if (vek::type_of(c) != vek::flbl) return std::string("`") + c + "`";
  char buf[8];
  std::snprintf(buf, sizeof buf, "`\\%03o`", static_cast<unsigned char>(c));
  return buf;
}

void print_table(std::ostream& out, int t) {
  const auto i = static_cast<std::size_t>(t);
  const char* format = vek::format[i];
  const int count = vek::rec_count[i];
  const int len = vek::length(format);
  out << "### " << t << ". " << vek::directive[i] << "\n\n";
  out << count << (count == 1 ? " record" : " records");
  if (len == 0) {
    out << " of a name only: no record block.";
  } else {
    char ofs[16];
    std::snprintf(ofs, sizeof ofs, "0x%06X", static_cast<unsigned>(vek::rec_ofs_dos[i]));
    out << " of " << len << " bytes, a block of "
        << grouped(static_cast<std::uint64_t>(count) * static_cast<std::uint64_t>(len)) << " bytes at " << ofs
        << " in the executable.";
  }
  if (vek::std_label[i] != nullptr) {
    out << " Extraction labels them `" << vek::std_label[i] << "0` to `" << vek::std_label[i] << count - 1
        << "`.";
  }
  out << "\n\n";
  if (len == 0) return;
  out << "| Column | Code | Bytes | At byte | Written in | Values | Refers to |\n";
  out << "|---|---|---|---|---|---|---|\n";
  int column = 0;
  int at = 0;
  for (const char* f = format; *f != '\0'; ++f) {
    const int size = vek::size_of(*f);
    out << "| ";
    if (vek::type_of(*f) == vek::fnone) {
      out << "none";
    } else {
      out << ++column;
    }
    out << " | " << code_name(*f) << " | " << size << " | " << at << " | ";
    switch (vek::type_of(*f)) {
      case vek::fdec: out << "decimal | 0 to " << grouped(vek::max_value(size)) << " |  |\n"; break;
      case vek::fbin: out << "binary | " << 8 * size << " bits, highest first |  |\n"; break;
      case vek::flbl: {
        const auto target = static_cast<std::size_t>(static_cast<unsigned char>(*f) - 1);
        out << "label or decimal | a label of " << vek::directive[target] << ", or 0 to "
            << grouped(vek::max_value(size)) << " | " << vek::directive[target] << " |\n";
        break;
      }
      case vek::fnone: out << "not in the script | kept as the executable holds them |  |\n"; break;
    }
    at += size;
  }
  out << "\n";
}

std::string tables() {
  std::ostringstream out;
  out << "\n";
  for (int t = 0; t < vek::rec_t_cnt; ++t) print_table(out, t);
  return out.str();
}

/// DOC with the text between its markers replaced; empty when a marker is
/// missing.
std::string regenerate(const std::string& doc) {
  const auto b = doc.find(begin_marker);
  const auto e = doc.find(end_marker);
  if (b == std::string::npos || e == std::string::npos || e < b) return {};
  const auto after_begin = b + begin_marker.size() + 1;  // and its line end
  return doc.substr(0, after_begin) + tables() + doc.substr(e);
}

}  // namespace

int main(int argc, char** argv) {
  const bool check = argc == 3 && std::string_view(argv[1]) == "--check";
  if (argc != 2 && !check) {
    std::cerr << "usage: vek-doctables [--check] DOC\n";
    return 2;
  }
  const char* path = argv[argc - 1];
  std::ifstream in(path, std::ios::binary);
  std::ostringstream doc;
  doc << in.rdbuf();
  if (!in) {
    std::cerr << "vek-doctables: cannot read " << path << "\n";
    return 2;
  }
  const std::string old = doc.str();
  const std::string now = regenerate(old);
  if (now.empty()) {
    std::cerr << "vek-doctables: " << path << " lacks the marker lines\n"
              << begin_marker << "\n"
              << end_marker << "\n";
    return 2;
  }
  if (!check) {
    std::cout << now;
    return std::cout.flush() ? 0 : 1;
  }
  if (now == old) return 0;
  std::size_t line = 1;
  for (std::size_t k = 0; k < old.size() && k < now.size() && old[k] == now[k]; ++k) line += old[k] == '\n';
  std::cerr << path << ":" << line << ": differs from the catalogue; write it anew with\n"
            << "  vek-doctables " << path << " > new.md && mv new.md " << path << "\n";
  return 1;
}
