#!/usr/bin/perl
# Writes a script with every field and every changeable name of the given
# extracted script changed: each value one more, modulo its field's range
# (a TECHFIELDS label the next label), each name with another first
# character and the same length (so that the version string still fits).
# With KEYWORDs, only those tables are changed.
#   perl bench/every-field.pl doc/script-format.md SCRIPT [KEYWORD...] > CHANGED
# The kinds of the columns come from the script reference, which a test
# keeps equal to vek's catalogue.
use strict;
use warnings;

my ($reference, $script, @only) = @ARGV;
die "usage: every-field.pl SCRIPT-FORMAT.md SCRIPT [KEYWORD...]\n" unless defined $script;
my %only = map { $_ => 1 } @only;

# Table keyword -> the codes of its shown columns, in order.
my (%codes, $table);
open my $doc, '<', $reference or die "$reference: $!\n";
while (<$doc>) {
  $table = $1 if /^### \d+\. (\w+)/;
  push @{ $codes{$table} }, $1 if defined $table && /^\| \d+ \| `([^`]+)` \|/;
}
close $doc;
# The five last tables' names are built into vek and never written back.
my %built_in = map { $_ => 1 } qw(PLANETPROD PLANETFOOD PLANETMAINT POPSIZE POPENV);
my $techfields = 83;

sub next_value {
  my ($code, $v) = @_;
  return ($v + 1) % 256 if $code eq 'b';
  return ($v + 1) % 65536 if $code eq 'w';
  return ($v + 1) % 4294967296 if $code eq 'd';
  return sprintf '%016b', (oct("0b$v") + 1) % 65536 if $code eq 'g';
  return 'TF' . (($1 + 1) % $techfields) if $v =~ /^TF(\d+)$/;
  return ($v + 1) % 65536;    # a reference given as a number
}

sub next_name {
  my ($name) = @_;
  (my $plain = $name) =~ s/""/"/g;
  $plain = $plain eq '' ? 'M' : (substr($plain, 0, 1) eq 'M' ? 'N' : 'M') . substr($plain, 1);
  $plain =~ s/"/""/g;
  return $plain;
}

sub change_record {
  my ($keyword, $head, $name, $values) = @_;
  return "$head\"$name\"$values;" if @only && !$only{$keyword};
  $name = next_name($name) unless $built_in{$keyword};
  my @codes = @{ $codes{$keyword} // [] };
  my $k = 0;
  $values =~ s/(,\s*)(\w+)/$1 . next_value($codes[$k++], $2)/ge;
  die "$keyword: $k values for " . scalar(@codes) . " columns\n" if $k != @codes;
  return "$head\"$name\"$values;";
}

open my $in, '<:raw', $script or die "$script: $!\n";
my $text = do { local $/; <$in> };
close $in;
# Read in order, as the reader reads: a "[" between sections opens one, and
# inside a section records are taken whole, names first, so that brackets
# and line ends inside names are the names' own.
my ($out, $keyword) = ('', undef);
while ((pos($text) // 0) < length $text) {
  if (!defined $keyword) {
    $text =~ /\G([^\[]*)/gc;
    $out .= $1;
    last unless $text =~ /\G\[(\w+)\]/gc;
    $out .= "[$1]";
    $keyword = $1 eq 'END' ? undef : $1;
  } elsif ($text =~ /\G(\s*(?:[^"\s:;,\[\]]+\s*:)?\s*)"((?:[^"]|"")*)"([^;]*);/gc) {
    $out .= change_record($keyword, $1, $2, $3);
  } elsif ($text =~ /\G(\s*)\[END\]/gc) {
    $out .= "$1\[END]";
    $keyword = undef;
  } else {
    die "$script: no record at byte " . pos($text) . "\n";
  }
}
$text =~ /\G(.*)/gcs;
$out .= $1;
print $out;
