// The text of a fake metadata tool (Perl, stay-open protocol) that records
// its argv and standard input in the file "record" beside it, each line
// after its process id, the argv when it reads its first input line; it
// answers as its "mode" and "answer" files say ("answer-<name>" for the
// commands naming a photo called <name>, in a section of its own when a
// command names several; in mode "hold" the version query waits for a file
// "release"). Shared by the tests and the benchmarks.
#pragma once

inline const char* fakeExiftoolScript()
{
    return R"PERL(#!/usr/bin/perl
use strict; use warnings;
$| = 1;
my $dir = $0; $dir =~ s{/[^/]*$}{};
# Opened for each line: the test may remove the file between commands.
sub rec { open(my $r, '>>', "$dir/record") or die; print $r "$$ $_[0]"; close $r; }
my $argv = "ARGV:" . join("|", @ARGV) . "\n";
my $mode = '';
if (open(my $m, '<', "$dir/mode")) { $mode = <$m> // ''; chomp $mode; close $m; }
if ($mode eq 'selfdelete') { unlink $0; }
my @args;
while (my $l = <STDIN>) {
    if (defined $argv) { rec($argv); undef $argv; }
    rec($l);
    chomp(my $c = $l);
    if ($c eq '-execute') {
        if (@args >= 2 && $args[-2] eq '-stay_open' && $args[-1] eq 'False') { exit 0; }
        answer(@args);
        @args = ();
        next;
    }
    push @args, $c;
}
sub answer {
    my @a = @_;
    my $ver = (@a == 3 && $a[0] eq '-ver') ? 1 : 0;
    if ($mode eq 'vercrash' && $ver) { exit 3; }
    # "hold": the version waits until the test creates "release"; "asked"
    # tells the test that the query has come.
    if ($mode eq 'hold' && $ver) {
        if (open(my $a, '>', "$dir/asked")) { close $a; }
        select(undef, undef, undef, 0.005) until -e "$dir/release";
        print "12.57\n{ready}\n"; return;
    }
    if ($mode =~ /^late (\d+)/ && $ver) {
        select(undef, undef, undef, $1 / 1000.0);
        print "12.57\n{ready}\n"; return;
    }
    return print "12.57\n{ready}\n" if $ver;
    if ($mode eq 'silent') { return; }
    if ($mode eq 'crash') { print "partial\n"; exit 3; }
    if ($mode eq 'many') { print "line $_\n" for 1..300; return; }
    if ($mode eq 'crlf') { print "Out: 1\r\n{ready}\r\n"; return; }
    if ($mode eq 'readyxyz') { print "{ready}xyz\n"; return; }
    if ($ver) { print "12.57\n"; }
    # A file "answer-<name>" answers the commands about the photo <name>;
    # a command about several photos gets a "======== <path>" section each.
    my @files = grep { !/^-/ && m{/} } @a;
    my %per;
    for my $file (@files) { (my $base = $file) =~ s{.*/}{}; $per{$file} = "$dir/answer-$base" if -e "$dir/answer-$base"; }
    if (%per) {
        for my $file (@files) {
            print "======== $file\n" if @files > 1;
            if (defined $per{$file} && open(my $f, '<', $per{$file})) { local $/; my $t = <$f>; print $t; close $f; }
        }
        print "{ready}\n"; return;
    }
    if (open(my $f, '<', "$dir/answer")) { local $/; my $t = <$f>; print $t; close $f; }
    print "{ready}\n";
}
)PERL";
}
