#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets, fuzz/corpus/<target>/.

The seeds are the door's real set-up files: the sample TORVANIX.cfg, the
drop-file fixtures, the record-file fixtures, and scripted calls, framed as
each target reads its input (see the comment at the top of each
fuzz/*_fuzz.cpp). Run it from the repository's top; the files it writes are
committed, and a fuzz run's minimized additions sit beside them.
"""
import os
import struct

SEP = b"\n@@\n"  # between the parts of an input
PIECE = b"\x1f"  # between the pieces of the caller's bytes or local keys
DEC_21 = 20 * 12 + 11  # the day byte of 12-21-2026
JAN_05 = 4 * 12 + 0  # 01-05-2026: a month after the fixtures' records
NOON = 48  # the hour byte of 12:00

SAMPLE_CFG = open("data/TORVANIX.cfg", "rb").read()
FIXTURES = "tests/fixtures"


def fixture(path):
    return open(os.path.join(FIXTURES, path), "rb").read()


def write(target, name, data):
    folder = os.path.join("fuzz/corpus", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as out:
        out.write(data)


def config_seeds():
    plain = b"BBSNAME = The Lair\r\nSFIRST = Ann\r\nSLAST = Lee\r\nDOORTIME = 30\r\n"
    seeds = {
        "sample-local": b"\0" + SAMPLE_CFG,
        "sample-remote": b"\1" + SAMPLE_CFG,
        "short": b"\0BBSNAME = Only Two\r\nDOORTIME = 10\r\n",
        "lf-ends": b"\1" + plain.replace(b"\r\n", b"\n"),
        "ctrl-z": b"\1" + plain + b"\x1aHOWHARD = HARD\r\n",
        "ports": b"\1" + plain + b"COM1IRQ = 4\r\nCOM2IRQ = 32768\r\nCOM1DEV = FD:3\r\n"
        b"COM2DEV = TELNET:5\r\nCOM3DEV = /dev/ttyS0 ; a comment\r\nCOM4DEV = stdio\r\n",
        "console": b"\1" + plain + b"CONSOLE = YES\r\nTIMEPLAY = Yes\r\nHOWHARD = easy\r\n",
        "bulletins": b"\0" + plain + b"MONOBULL = mono.bbs\r\nANSIBULL=Ansi.Bbs;x\r\n"
        b"RIPBULL = \r\n; BBSNAME = commented\r\n = no key\r\nnoequals\r\n",
    }
    for name, data in seeds.items():
        write("config", name, data)


# The first byte of a drop-file seed: the index of the file's name in the
# table of fuzz/dropfile_fuzz.cpp.
DROP_NAMES = {"DOOR.SYS": 0, "door.sys": 1, "SFDOORS.DAT": 2, "sfdoors.dat": 3,
              "CALLINFO.BBS": 4, "DOOR32.SYS": 5, "door32.sys": 6}


def dropfile_seeds():
    root = os.path.join(FIXTURES, "dropfiles")
    for case in sorted(os.listdir(root)):
        for name in os.listdir(os.path.join(root, case)):
            data = fixture(os.path.join("dropfiles", case, name))
            write("dropfile", case, bytes([DROP_NAMES[name]]) + data)
    spitfire = fixture("dropfiles/spitfire/SFDOORS.DAT")
    write("dropfile", "sfmain", bytes([7]) + spitfire)
    write("dropfile", "node-folder", bytes([8]) + fixture("dropfiles/doorsys-node/DOOR.SYS"))
    write("dropfile", "unknown-name", bytes([9]) + spitfire)
    write("dropfile", "one-line", bytes([0]) + b"COM1:\r\n")
    write("dropfile", "too-long", bytes([2]) + b"1\r\n" * 61)


def records_header(day, flags, score):
    return bytes([day, NOON, flags, 0]) + struct.pack("<i", score)


def records_seeds():
    dat, fresh, players = fixture("records/fresh.dat"), fixture("records/fresh.ply"), \
        fixture("records/players.ply")
    seeds = {
        "first-use": records_header(DEC_21, 7, 10) + SEP + SEP + b"Ann Lee",
        "fresh": records_header(DEC_21, 7, 250) + dat + SEP + fresh + SEP + b"Tester",
        "players-new": records_header(DEC_21, 3, 1500) + dat + SEP + players + SEP + b"Zed",
        "players-known": records_header(DEC_21, 7, 5000) + dat + SEP + players + SEP + b"Cy",
        "roll-over": records_header(JAN_05, 7, 40) + dat + SEP + players + SEP + b"Gus",
        "part-record": records_header(DEC_21, 1, -20) + dat[:100] + SEP + players[:-7] + SEP
        + b"Fay Chen",
        "long-name": records_header(DEC_21, 6, 1) + dat + SEP + players + SEP
        + b"Bartholomew Fennimore-Castellanos",
    }
    for name, data in seeds.items():
        write("records", name, data)


# The first byte of a door seed: the index of the command line in the table
# of fuzz/door_fuzz.cpp.
DOOR_SYS, SFDOORS, CALLINFO, DOOR32, LOCAL = 0, 1, 2, 3, 4
HANG_UP = 1


def call(start, day, flags, cfg, drop, dat, ply, caller, local):
    parts = [cfg, drop, dat, ply, PIECE.join(caller), PIECE.join(local)]
    return bytes([start, day, NOON, flags]) + SEP.join(parts)


def door_seeds():
    dat, players = fixture("records/fresh.dat"), fixture("records/players.ply")
    cfg = SAMPLE_CFG
    timeplay = cfg.replace(b"TIMEPLAY = NO", b"TIMEPLAY = YES")
    spin = [b"B", b"1", b"1", b"2", b"Q", b"n\r"]
    seeds = {
        "local-quit": call(LOCAL, DEC_21, HANG_UP, cfg, b"", dat, players, [],
                           [b"Tester\r", b"Q"]),
        "local-spins": call(LOCAL, DEC_21, HANG_UP, cfg, b"", b"", b"", [],
                            [b"Ann Lee\r"] + spin),
        "doorsys-spin": call(DOOR_SYS, DEC_21, HANG_UP, cfg,
                             fixture("dropfiles/doorsys-node/DOOR.SYS"), dat, players, spin, []),
        "doorsys-menu": call(DOOR_SYS, DEC_21, HANG_UP, cfg,
                             fixture("dropfiles/doorsys-locked-below/DOOR.SYS"), dat, players,
                             [b"I", b"\r", b"\r", b"S", b"\r", b"C", b"\r", b"Q"], []),
        "spitfire-time-machine": call(SFDOORS, DEC_21, HANG_UP, timeplay,
                                      fixture("dropfiles/spitfire/SFDOORS.DAT"), dat, players,
                                      [b"B", b"7", b"5\r", b"1", b"Q", b"n\r"], []),
        "callinfo-mono": call(CALLINFO, DEC_21, HANG_UP, cfg,
                              fixture("dropfiles/callinfo-remote/CALLINFO.BBS"), dat, players,
                              [b"y", b"B", b"2", b"3", b"Q", b"y\r", b"Q"], []),
        "door32-escapes": call(DOOR32, DEC_21, HANG_UP, cfg,
                               fixture("dropfiles/door32-telnet/DOOR32.SYS"), dat, players,
                               [b"\x1b[A", b"\x1b[6n", b"b\r\n", b"3", b"4\r\0", b"q", b"n\r"],
                               []),
        "idle-out": call(DOOR_SYS, JAN_05, 0, cfg, fixture("dropfiles/doorsys-lf/door.sys"),
                         dat, players, [], []),
        "sysop-keys": call(DOOR_SYS, DEC_21, HANG_UP, cfg,
                           fixture("dropfiles/doorsys-node/DOOR.SYS"), dat, players,
                           [b"B", b"1", b"hello\r"], [b"", b"", b"\0A", b"hi\r", b"\x1b", b"\0D"]),
    }
    for name, data in seeds.items():
        write("door", name, data)


config_seeds()
dropfile_seeds()
records_seeds()
door_seeds()
