#!/bin/sh
# feed_pipe.sh FIFO TEXT: writes TEXT and a newline into FIFO from the background, for the
# reader that the test starts next, and gives up after a while when no reader comes.
(timeout 30 sh -c 'printf "%s\n" "$2" > "$1"' feed "$1" "$2") > /dev/null 2>&1 &
