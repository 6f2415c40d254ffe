#!/usr/bin/env bash
# scripts/check_coroutines.sh [files...] : fails when a `co_return` statement
# holds a `co_await` in its expression. GCC 12 miscompiles such statements
# when they build an aggregate or call a constructor around the awaited value
# (`co_return Foo{a, co_await bar()};`), so every one is written as
#   auto x = co_await bar();
#   co_return Foo{a, std::move(x)};
# Statements are read up to their own `;`, across lines; comments and string
# literals are ignored. Without arguments every C++ source of ours is checked.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
if [ $# -eq 0 ]; then
  mapfile -t files < <(cd "$root" && git ls-files -- '*.cpp' '*.hpp' '*.inc' '*.h' | sed "s|^|$root/|")
else
  files=("$@")
fi
[ ${#files[@]} -gt 0 ] || { echo "check_coroutines: no sources" >&2; exit 2; }

perl -e '
  my $found = 0;
  for my $file (@ARGV) {
    open(my $fh, "<", $file) or die "check_coroutines: cannot read $file: $!\n";
    local $/;
    my $text = <$fh>;
    close($fh);
    next unless $text =~ /\bco_return\b/;
    # Blank out comments and literals, keeping every newline so that line
    # numbers stay right.
    my $blank = sub { my $s = shift; $s =~ s/[^\n]/ /g; $s };
    $text =~ s{(//[^\n]*|/\*.*?\*/|R"([^(\s]*)\(.*?\)\2"|"(?:\\.|[^"\\\n])*"|'"'"'(?:\\.|[^'"'"'\\\n])*'"'"')}{$blank->($1)}gse;
    while ($text =~ /\bco_return\b/g) {
      my $start = $-[0];
      my $pos = pos($text);
      my $depth = 0;
      my $end = length($text);
      for (my $i = $pos; $i < length($text); ++$i) {
        my $c = substr($text, $i, 1);
        if ($c eq "(" || $c eq "{" || $c eq "[") { ++$depth; }
        elsif ($c eq ")" || $c eq "}" || $c eq "]") { last if $depth == 0; --$depth; }
        elsif ($c eq ";" && $depth == 0) { $end = $i; last; }
      }
      my $statement = substr($text, $pos, $end - $pos);
      if ($statement =~ /\bco_await\b/) {
        my $line = 1 + (substr($text, 0, $start) =~ tr/\n//);
        (my $shown = "co_return$statement;") =~ s/\s+/ /g;
        print "$file:$line: co_await inside co_return: $shown\n";
        $found = 1;
      }
    }
  }
  if ($found) {
    print STDERR "check_coroutines: await into a named variable first, then co_return it (GCC 12 miscompiles the other form)\n";
    exit 1;
  }
' "${files[@]}"
echo "check_coroutines: no co_await inside a co_return"
