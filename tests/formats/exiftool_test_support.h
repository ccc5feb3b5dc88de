// A fake metadata tool (Perl, stay-open protocol) that records its argv and
// standard input, and answers as its mode file says.
#pragma once

#include "formats/exiftool.h"
#include "app/log.h"
#include "common/test_util.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

inline const char* fakeExiftoolScript()
{
    return R"PERL(#!/usr/bin/perl
use strict; use warnings;
$| = 1;
my $dir = $0; $dir =~ s{/[^/]*$}{};
open(my $rec, '>>', "$dir/record") or die;
{ my $o = select($rec); $| = 1; select($o); }
print $rec "ARGV:" . join("|", @ARGV) . "\n";
my $mode = '';
if (open(my $m, '<', "$dir/mode")) { $mode = <$m> // ''; chomp $mode; close $m; }
if ($mode eq 'selfdelete') { unlink $0; }
my @args;
while (my $l = <STDIN>) {
    print $rec $l;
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
    if (open(my $f, '<', "$dir/answer")) { local $/; my $t = <$f>; print $t; close $f; }
    print "{ready}\n";
}
)PERL";
}

class exiftoolFake
{
public:
    QTemporaryDir dir;
    QString script;
    exiftoolFake(const QString& mode = QString())
    {
        script = dir.path() + "/fake-exiftool";
        QFile f(script);
        f.open(QIODevice::WriteOnly);
        f.write(fakeExiftoolScript());
        f.close();
        f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        setMode(mode);
        exiftoolDaemon::toolPathOverride = script;
    }
    ~exiftoolFake() { exiftoolDaemon::toolPathOverride.clear(); }
    void setMode(const QString& mode) { testutil::writeFile(dir.path() + "/mode", mode.toUtf8() + "\n"); }
    void setAnswer(const QByteArray& text) { testutil::writeFile(dir.path() + "/answer", text); }
    QByteArray record() const { return testutil::readFile(dir.path() + "/record"); }
    void clearRecord() { QFile::remove(dir.path() + "/record"); }
};

// Runs the event loop until the version poll has released the channel.
inline void waitForVersionPoll(exiftoolDaemon* d, int maxMs = 60000)
{
    for (int i = 0; i < maxMs / 10 && d->checkTimer->isActive(); i++) {
        QCoreApplication::processEvents();
        QThread::msleep(10);
    }
    QCoreApplication::processEvents();
}

inline int countLines(const QStringList& log, const QString& text)
{
    int n = 0;
    for (const QString& l : log)
        n += (l == text) ? 1 : 0;
    return n;
}

struct logCapture {
    QStringList lines;
    logCapture() { setLogCaptureForTests(&lines); }
    ~logCapture() { setLogCaptureForTests(nullptr); }
};
