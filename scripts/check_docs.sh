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
#     name, and at least one file or folder must match.
# Paths are relative to the repository's root; links to the file they are in.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

docs=(README.md ARCHITECTURE.md)
for doc in docs/*.md; do [ -e "$doc" ] && docs+=("$doc"); done

perl -e '
  use strict;
  use warnings;
  use File::Basename qw(dirname);
  use File::Glob qw(bsd_glob);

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

  my $readme_lines = () = prose("README.md") =~ /\n/g;
  fail("README.md has $readme_lines lines, more than 250") if $readme_lines > 250;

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
    my $ext = qr/\.(?:cpp|hpp|h|inc|md|sh|txt|fbs|cmake|sql|pl)$/;
    while ($text =~ /`([^`\n]+)`/g) {
      my $word = $1;
      next unless $word =~ m{^[\w.<>*/-]+$} && ($word =~ m{/} || $word =~ $ext);
      (my $pattern = $word) =~ s/<[^<>]*>/*/g;
      my @found = grep { -e } bsd_glob($pattern);
      fail("$doc: `$word` names nothing in the tree") unless @found;
    }
  }
  exit($failures ? 1 : 0);
' "${docs[@]}"
