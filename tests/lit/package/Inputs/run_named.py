#!/usr/bin/env python3
"""Runs PROGRAM WORD NAME with NAME's backslash escapes (\\n, \\t, \\") decoded, so a test can
pass a name holding a newline: run_named.py PROGRAM WORD NAME. Exits with the program's status.
"""
import codecs
import subprocess
import sys

name = codecs.decode(sys.argv[3], "unicode_escape")
sys.exit(subprocess.run([sys.argv[1], sys.argv[2], name]).returncode)
