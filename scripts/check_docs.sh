#!/usr/bin/env bash
# scripts/check_docs.sh : fails when the documentation has drifted from the
# tree. It checks that
#   - README.md has at most 250 lines;
#   - every relative link of README.md, ARCHITECTURE.md and docs/*.md names a
#     file or folder that exists, and a `#anchor` into a Markdown file names
#     one of its headings (as the hosting sites make anchors of them);
#   - every path ARCHITECTURE.md names in backticks exists. A backticked word
#     is a path when it holds a "/" or ends in a source file's extension and
#     holds nothing but path characters; `<name>` and `*` in it stand for any
#     name, and at least one file or folder must match;
#   - every name ARCHITECTURE.md places in a file is declared or defined
#     there, and every other name it writes is found in the sources (see
#     below).
# Paths are relative to the repository's root; links to the file they are in.
#
# Placing a name in a file. A name is a backticked identifier (`name`,
# `Type::name`, optionally with template arguments or "()": `Result<T>`,
# `f()`). Names joined by ", ", " / ", " and " or ", and" form a group. A
# group is placed in a path when
#   - the group stands right before the path, with only "(" or "," between:
#       `a` / `b` (`dir/file.cpp`)      `a`, `dir/file.cpp`
#   - or the group follows the path with only blanks or ":" between:
#       `dir/file.cpp` `a`:             (`dir/file.hpp`: `a`, `b`, more words)
# Anything else between a name and a path (a word, ";", "→") places nothing.
# A placed name must be declared or defined in that file (in any C++ file
# below it, for a folder), outside comments, string literals and function
# bodies (a local variable declares nothing):
#   - `name`: a type defined there (class, struct, union or enum with its
#     body, a `using` alias) or whose members are defined there
#     (`name::member(`), a macro, or a function or variable declared after a
#     type: the word before it is no keyword such as `return` or `class` (a
#     call, a forward declaration, a namespace do not count), nor an
#     operator ("a > f(" compares; "vector<int> f(" declares). A name in
#     capitals is held too by a file that has it as a whole string literal:
#     the environment variable it reads.
#   - `Type::name`: `Type::name` declared as above (a constructor also at the
#     start of a statement), or `name` declared within the body of `Type`'s
#     definition in that file (a member, a nested type, an enumerator).
# In a name and its path, a lower-case placeholder `<kind>` stands for any
# word; other angle brackets in a name are template arguments, ignored. A
# shell script holds a name it uses outside its comments; a name placed in
# any other kind of file fails.
#
# A name placed nowhere (a callback before an arrow, a DuckDB enumerator) must
# still be found in the sources, outside their comments (grep picks the files
# that hold its words, and only those are read whole): our C++ and CMake
# files, and DuckDB's headers (scripts/setup.sh says where they are, fetching
# them when missing). `name` is found as a word of their code, of a string
# literal (an SQL option, a setting, an environment variable) or of a CMake
# file (a target); a name in capitals in any case, as SQL reads it.
# `Type::name` is found as that chain in code, or as `name` declared within
# the body of `Type`. A name with a placeholder is a pattern, checked only
# where placed.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

# DuckDB's own names are looked up in its headers.
duckdb_include="$("$root/scripts/setup.sh")/include"

docs=(README.md ARCHITECTURE.md)
for doc in docs/*.md; do [ -e "$doc" ] && docs+=("$doc"); done

perl -e '
  use strict;
  use warnings;
  use File::Basename qw(dirname);
  use File::Find qw(find);
  use File::Glob qw(bsd_glob);

  my $duckdb_include = shift @ARGV;
  die "check_docs: no DuckDB headers in $duckdb_include\n" unless -f "$duckdb_include/duckdb.hpp";
  my $failures = 0;
  sub fail { print STDERR "check_docs: $_[0]\n"; ++$failures; }

  # The text of a Markdown file without its fenced code blocks.
  sub prose {
    my ($file) = @_;
    open(my $fh, "<", $file) or die "check_docs: cannot read $file: $!\n";
    my ($text, $fenced) = ("", 0);
    while (my $line = <$fh>) {
      if ($line =~ /^\s*```/) { $fenced = !$fenced; $text .= "\n"; next; }
      $text .= $fenced ? "\n" : $line;
    }
    close($fh);
    return $text;
  }

  # The anchors of a Markdown file: each heading lowered, its punctuation
  # dropped and its spaces made hyphens; a repeated one gets "-1", "-2", ...
  my %anchors_of;
  sub anchors {
    my ($file) = @_;
    return $anchors_of{$file} if $anchors_of{$file};
    my (%anchors, %seen);
    for my $line (split /\n/, prose($file)) {
      next unless $line =~ /^#{1,6}\s+(.*?)\s*#*\s*$/;
      my $slug = lc $1;
      $slug =~ s/[^\w\- ]//g;
      $slug =~ s/ /-/g;
      my $n = $seen{$slug}++;
      $anchors{$n ? "$slug-$n" : $slug} = 1;
    }
    return $anchors_of{$file} = \%anchors;
  }

  # A C++ source without its comments and literals, so that only code can
  # declare a name; and its string literals, which name the environment
  # variables it reads.
  my (%code_of, %literals_of);
  sub code {
    my ($file) = @_;
    return $code_of{$file} if defined $code_of{$file};
    open(my $fh, "<", $file) or die "check_docs: cannot read $file: $!\n";
    my $src = do { local $/; <$fh> };
    close($fh);
    my %literals;
    $src =~ s/(?<=\d)\x27(?=[0-9a-fA-F])//g;  # digit separators
    $src =~ s/R"([^(\s]*)\(.*?\)\1"/""/gs;
    $src =~ s{"((?:\\.|[^"\\\n])*)"|(\x27(?:\\.|[^\x27\\\n])*\x27)|//[^\n]*|/\*.*?\*/}
             {defined $1 ? ($literals{$1} = q("")) : defined $2 ? "0" : " "}gse;
    $literals_of{$file} = \%literals;
    return $code_of{$file} = $src;
  }

  # The code of a C++ source with the bodies of its functions, lambdas and
  # initialisers blanked out, so that a local variable or a comparison there
  # is not taken for a declaration; the bodies of namespaces, classes,
  # structs, unions, enums and extern blocks stay.
  my %scopes_of;
  sub scope_code {
    my ($file) = @_;
    return $scopes_of{$file} if defined $scopes_of{$file};
    my $code = code($file);
    my ($last, @open, @blank) = (-1);   # each open brace: [position, whether it stays]
    while ($code =~ /[{};]/g) {
      my ($at, $c) = ($-[0], substr($code, $-[0], 1));
      if ($c eq "{") {
        my $stays = !@open || $open[-1][1];
        if ($stays) {
          (my $head = substr($code, $last + 1, $at - $last - 1)) =~ s/alignas\([^()]*\)|\[\[[^\]]*\]\]//g;
          $stays = $head =~ /\bnamespace(?:\s+[\w:]+)?\s*$/ || $head =~ /\bextern\s*""\s*$/ ||
                   $head =~ /\b(?:class|struct|union|enum)\b[^;{}()]*$/;
        }
        push @open, [$at, $stays];
      } elsif ($c eq "}" && @open) {
        my $opened = pop @open;
        push @blank, [$opened->[0] + 1, $at] if !$opened->[1] && (!@open || $open[-1][1]);
      }
      $last = $at;
    }
    for (reverse @blank) {
      my ($from, $to) = @$_;
      (my $body = substr($code, $from, $to - $from)) =~ tr/\n/ /c;
      substr($code, $from, $to - $from) = $body;
    }
    return $scopes_of{$file} = $code;
  }

  # Whether the ">" that ends $before closes template arguments (a type
  # such as "vector<int>") rather than compares.
  sub closes_template {
    my ($before) = @_;
    my $depth = 0;
    for (my $at = length($before) - 1; $at >= 0; --$at) {
      my $c = substr($before, $at, 1);
      return 0 if $c =~ /[;{}]/;
      if ($c eq ">") { ++$depth unless $at > 0 && substr($before, $at - 1, 1) eq "-"; }
      elsif ($c eq "<" && --$depth == 0) { return substr($before, 0, $at) =~ /\w\s*$/; }
    }
    return 0;
  }

  my $keyword = qr/^(?:return|co_return|co_await|co_yield|throw|else|case|new|delete|do|sizeof|alignof|
                     decltype|typeid|noexcept|not|and|or|goto|if|while|for|switch|using|static_assert|
                     class|struct|union|enum|namespace|typename)$/x;

  # Whether code ending in $before can be followed by a declared name: it
  # ends in a type (a word that is no keyword, template arguments, a type
  # with "&" or "*" kept to it) or, where $at_start, at the start of a
  # statement or a member.
  sub after_type {
    my ($before, $at_start) = @_;
    $before =~ s/\s+$//;
    return 1 if $before =~ /[\w>][&*]+$/ && $before !~ /[&*]\s+[&*]*$/;
    return closes_template($before) if $before =~ /(?<!-)>$/;
    return $at_start if $before eq "" || $before =~ /[;{}]$/ || $before =~ /(?<!:):$/;
    return $before =~ /(\w+)$/ && $1 !~ $keyword;
  }

  # Whether $code declares $name (a regex) as a type, a macro, a function
  # or a variable. $in_class: $code is a class body, or $name a constructor,
  # either of which may start a statement.
  sub declares {
    my ($code, $name, $in_class) = @_;
    my $attrs = qr/(?:\s*(?:alignas\([^()]*\)|\[\[[^\]]*\]\]))*/;
    return 1 if $code =~ /\b(?:class|struct|union|enum(?:\s+(?:class|struct))?)$attrs\s+$name\s*(?:final\s*)?(?::[^;{}()]*)?\{/;
    return 1 if $code =~ /\busing\s+$name\s*=/ || $code =~ /#\s*define\s+$name\b/;
    while ($code =~ /(?<![\w:.>~])((?:\w+::)*)$name\s*(?:\(|=(?!=)|\{|;|\[)/g) {
      my $from = $-[0] > 200 ? $-[0] - 200 : 0;
      return 1 if after_type(substr($code, $from, $-[0] - $from), $in_class && $1 eq "");
    }
    return 0;
  }

  # The body of each definition of $type in $code, and whether it is an enum.
  sub bodies {
    my ($code, $type) = @_;
    my @bodies;
    while ($code =~ /\b(class|struct|union|enum(?:\s+(?:class|struct))?)(?:\s*\[\[[^\]]*\]\])*\s+$type\s*(?:final\s*)?(?::[^;{}()]*)?\{/g) {
      my ($kind, $start) = ($1, $+[0]);
      my ($at, $depth) = ($start, 1);
      while ($depth && $at < length $code) {
        my $c = substr($code, $at++, 1);
        $depth += $c eq "{" ? 1 : $c eq "}" ? -1 : 0;
      }
      my $body = substr($code, $start, $at - $start - 1);
      1 while $body =~ s/\{(?:[^{}]|\{\})+\}/{}/g;   # nested bodies: only the members stay
      push @bodies, [$body, $kind =~ /^enum/];
    }
    return @bodies;
  }

  # A word of a name as a regex, its placeholders standing for any word.
  sub word { join "\\w+", map { quotemeta } split /<[a-z_]+>/, $_[0], -1 }

  # Whether the C++ file $file declares or defines $name ("Type::name" or "name").
  sub cpp_holds {
    my ($file, $name) = @_;
    my $code = scope_code($file);
    my @parts = split /::/, $name;
    my $leaf = word(pop @parts);
    unless (@parts) {
      return 1 if $name =~ /^[A-Z][A-Z0-9_]*$/ && $literals_of{$file}{$name};
      my $of = qr/$leaf(?:<[^<>;{}]*>)?::/;
      return declares($code, qr/$leaf/, 0) || declares($code, qr/$of\w+(?=\s*\()/, 0) ||
             declares($code, qr/$of~?$leaf(?=\s*\()/, 1);
    }
    my $type = join "::", map { word($_) } @parts;
    my $owner = word($parts[-1]);
    my $ctor = $leaf eq $owner || $leaf eq "~$owner";
    return 1 if declares($code, qr/$type(?:<[^<>;{}]*>)?::$leaf/, $ctor);
    for (bodies($code, qr/$owner/)) {
      my ($body, $is_enum) = @$_;
      return 1 if $is_enum && $body =~ /(?:^|,)\s*$leaf\s*(?:=[^,]*)?(?:,|$)/;
      return 1 if !$is_enum && declares($body, qr/$leaf/, 1);
    }
    return 0;
  }

  my $cpp = qr/\.(?:cpp|hpp|h|inc)$/;

  # Whether the file or folder $path (a glob) holds $name; undef when a file
  # it matches is of a kind that cannot hold names.
  # A name without its template arguments and "()", its placeholders kept.
  sub plain_name {
    (my $plain = $_[0]) =~ s/<[a-z_]+>/\x00/g;
    $plain =~ s/<[^<>]*>//g while $plain =~ /<[^<>]*>/;
    $plain =~ s/\(\)$//;
    $plain =~ s/\x00/<x>/g;
    return $plain;
  }

  sub holds {
    my ($path, $name) = @_;
    my $plain = plain_name($name);
    (my $pattern = $path) =~ s/<[^<>]*>/*/g;
    my @files;
    for my $found (grep { -e } bsd_glob($pattern)) {
      if (-d $found) { find(sub { push @files, $File::Find::name if -f && /$cpp/ }, $found); }
      else { push @files, $found; }
    }
    for my $file (@files) {
      if ($file =~ $cpp) { return 1 if cpp_holds($file, $plain); next; }
      return undef unless $file =~ /\.sh$/;
      open(my $fh, "<", $file) or die "check_docs: cannot read $file: $!\n";
      my $word = word($plain);
      while (my $line = <$fh>) { return 1 if $line !~ /^\s*#/ && $line =~ /\b$word\b/; }
    }
    return 0;
  }

  # Whether some source holds $name ("Type::name" or "name", no placeholder);
  # $files_of{word}{file}: the sources whose text holds the word at all (our
  # C++ and CMake files, and the headers of DuckDB).
  my %files_of;
  sub found {
    my ($name) = @_;
    my @parts = split /::/, $name;
    my @words = map { s/^~//r } @parts;
    my @chain = map { quotemeta } @parts;
    my $chain = join "(?:<[^<>;{}]*>)?\\s*::\\s*", @chain;
    FILE: for my $file (keys %{$files_of{$words[-1]} // {}}) {
      for my $word (@words) { next FILE unless $files_of{$word}{$file}; }
      if ($file !~ $cpp) {
        open(my $fh, "<", $file) or die "check_docs: cannot read $file: $!\n";
        while (my $line = <$fh>) { return 1 if $line =~ s/#.*//r =~ /(?<![\w-])$chain(?![\w-])/; }
        next;
      }
      return 1 if code($file) =~ /(?<!\w)$chain(?!\w)/;
      if (@parts == 1) { return 1 if grep { /(?<!\w)$chain(?!\w)/ } keys %{$literals_of{$file}}; }
      else { return 1 if cpp_holds($file, join "::", @parts[-2, -1]); }
    }
    return 0;
  }

  my $readme_lines = () = prose("README.md") =~ /\n/g;
  fail("README.md has $readme_lines lines, more than 250") if $readme_lines > 250;

  my $path_word = qr{^[\w.<>*/-]+$};
  my $ext = qr/\.(?:cpp|hpp|h|inc|md|sh|txt|fbs|cmake|sql|pl)$/;
  my $name_word = qr/^(?:[A-Za-z_<][\w<>]*(?:<[^`<>]*>)?::)*~?[A-Za-z_<][\w<>]*(?:<[^`]*>)?(?:\(\))?$/;
  my $joint = qr/^\s*(?:,|\/|and|,\s*and)\s+$/;
  sub is_path { $_[0] =~ $path_word && ($_[0] =~ m{/} || $_[0] =~ $ext) }
  sub is_name { $_[0] =~ $name_word && $_[0] =~ /[a-z_]/i && !is_path($_[0]) }

  my @unplaced;   # the names of the map placed in no file
  for my $doc (@ARGV) {
    my $text = prose($doc);
    (my $linked = $text) =~ s/`[^`\n]*`//g;
    while ($linked =~ /\]\(([^)\s]+)\)/g) {
      my $link = $1;
      next if $link =~ m{^[a-z][a-z0-9+.-]*:}i;  # a URL or mail address
      my ($path, $anchor) = split /#/, $link, 2;
      my $target = $path eq "" ? $doc : dirname($doc) . "/" . $path;
      if (!-e $target) { fail("$doc: link $link: no such file"); next; }
      next unless defined $anchor && $target =~ /\.md$/;
      fail("$doc: link $link: no such heading") unless anchors($target)->{$anchor};
    }
    next unless $doc eq "ARCHITECTURE.md";

    # The backticked words in order, each with its line and the text after it.
    my ($line, $counted, @spans) = (1, 0);
    while ($text =~ /`([^`\n]+)`/g) {
      my ($word, $start, $end) = ($1, $-[0], $+[0]);
      $line += () = substr($text, $counted, $start - $counted) =~ /\n/g;
      $counted = $start;
      $spans[-1]{after} = substr($text, $spans[-1]{end}, $start - $spans[-1]{end}) if @spans;
      push @spans, { word => $word, line => $line, end => $end, after => "" };
    }
    for my $span (@spans) {
      my $word = $span->{word};
      next unless is_path($word);
      (my $pattern = $word) =~ s/<[^<>]*>/*/g;
      fail("$doc:$span->{line}: `$word` names nothing in the tree") unless grep { -e } bsd_glob($pattern);
    }
    for my $i (0 .. $#spans) {
      next unless is_path($spans[$i]{word});
      my @placed;
      if ($i > 0 && $spans[$i - 1]{after} =~ /^\s*[(,]\s*$/) {
        for (my $j = $i - 1; $j >= 0 && is_name($spans[$j]{word}); --$j) {
          push @placed, $spans[$j];
          last unless $j > 0 && $spans[$j - 1]{after} =~ $joint;
        }
      }
      if ($spans[$i]{after} =~ /^:?\s+$/) {
        for (my $j = $i + 1; $j <= $#spans && is_name($spans[$j]{word}); ++$j) {
          push @placed, $spans[$j];
          last unless $spans[$j]{after} =~ $joint;
        }
      }
      for my $name (@placed) {
        $name->{placed} = 1;
        my $held = holds($spans[$i]{word}, $name->{word});
        if (!defined $held) {
          fail("$doc:$name->{line}: `$name->{word}` is placed in `$spans[$i]{word}`, which cannot declare names");
        } elsif (!$held) {
          fail("$doc:$name->{line}: `$name->{word}` is not declared or defined in `$spans[$i]{word}`");
        }
      }
    }
    push @unplaced, grep { is_name($_->{word}) && !$_->{placed} && $_->{word} !~ /<[a-z_]+>/ } @spans;
  }
  if (@unplaced) {
    my %wanted;
    for my $span (@unplaced) {
      my @words = map { s/^~//r } split /::/, plain_name($span->{word});
      $wanted{$_} = 1 for @words, map { lc } grep { /^[A-Z][A-Z0-9_]*$/ } @words;
    }
    local $ENV{LC_ALL} = "C";
    open(my $grep, "-|", "grep", "-rowF", (map { ("-e", $_) } sort keys %wanted),
         (map { "--include=$_" } qw(*.cpp *.hpp *.h *.inc CMakeLists.txt *.cmake)),
         "--exclude-dir=build", "--exclude-dir=.git", ".", $duckdb_include) or die "check_docs: grep: $!\n";
    while (my $match = <$grep>) {
      $files_of{$2}{$1} = 1 if $match =~ /^(.*):(\w+)$/;
    }
    close($grep);
    for my $span (@unplaced) {
      my $name = plain_name($span->{word});
      next if found($name) || $name =~ /^[A-Z][A-Z0-9_]*$/ && found(lc $name);
      fail("ARCHITECTURE.md:$span->{line}: `$span->{word}` is found nowhere in our sources or the headers of DuckDB");
    }
  }
  exit($failures ? 1 : 0);
' "$duckdb_include" "${docs[@]}"
