// Standard output or standard error that cannot be written (a full disk, /dev/full, an I/O
// error) ends the program with status 1, its cause named once on standard error, so that
// `quorvel report.qv > out.txt && mv out.txt final.txt` never keeps a cut report. A closed pipe
// never gets here: SIGPIPE ends the program quietly first.
#pragma once

#include <iosfwd>

namespace quorvel {

// Ends the program as above when `stream` (std::cout or std::cerr) has failed a write.
// Called right after a write, so the cause is still the one the write met.
void end_if_output_failed(std::ostream& stream);

// Flushes standard output, then ends the program as above when either stream has failed.
void flush_output_or_end();

}  // namespace quorvel
