#!/usr/bin/env python3
"""Repeats a small syslog sample into a long log, for the build benchmark.

    repeat_sample.py SAMPLE LINES > LOG

Each pass over the sample is moved on in time (the classic header,
"Mmm dd hh:mm:ss", keeps the sample's spacing; a pass starts a minute after
the one before ends), each queue ID placeholder Q1..Q9 of the sample
becomes an ID of its own per pass, so that a mail log's messages stay apart,
and %N becomes the pass's number (an address that a remote party makes anew
each time).
"""
import datetime as dt
import re
import sys

MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"]
HEADER = re.compile(r"^([A-Z][a-z][a-z]) ([ 0-9][0-9]) ([0-9][0-9]):([0-9][0-9]):([0-9][0-9]) ")
QUEUE_ID = re.compile(r"\bQ([1-9])\b")


def moment(line):
    m = HEADER.match(line)
    return dt.datetime(2024, MONTHS.index(m.group(1)) + 1, int(m.group(2)), int(m.group(3)), int(m.group(4)),
                       int(m.group(5)))


def main():
    sample = [line.rstrip("\n") for line in open(sys.argv[1]) if line.strip()]
    wanted = int(sys.argv[2])
    start = moment(sample[0])
    offsets = [moment(line) - start for line in sample]
    period = offsets[-1] + dt.timedelta(minutes=1)
    out = sys.stdout
    written = 0
    repetition = 0
    while written < wanted:
        base = start + period * repetition
        ids = {}
        for line, offset in zip(sample, offsets):
            if written == wanted:
                break
            t = base + offset
            header = "%s %2d %02d:%02d:%02d " % (MONTHS[t.month - 1], t.day, t.hour, t.minute, t.second)
            text = HEADER.sub(header, line, count=1)
            # A bijection on 40 bits, so that the IDs look like Postfix's and never repeat.
            text = QUEUE_ID.sub(lambda m: ids.setdefault(m.group(1), "%010X" % (
                ((repetition * 9 + int(m.group(1))) * 0x9E3779B1) & 0xFFFFFFFFFF)), text)
            text = text.replace("%N", str(repetition))
            out.write(text + "\n")
            written += 1
        repetition += 1


if __name__ == "__main__":
    main()
