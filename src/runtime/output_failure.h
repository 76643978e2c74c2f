// Standard output or standard error that cannot be written (a full disk, /dev/full, an I/O
// error) ends the program with status 1, its cause named once on standard error, so that
// `quorvel report.qv > out.txt && mv out.txt final.txt` never keeps a cut report. A closed pipe
// ends the program quietly by SIGPIPE, also when SIGPIPE was ignored at its start.
//
// Every command writes its standard output through std::cout and ends through these helpers
// when the write failed: one line, with the cause the failing write met, however much later
// the failure is seen, and once for the program and the processes it forks for its runs (bench,
// test, watch mode), which share standard output.
#pragma once

#include <iosfwd>

namespace quorvel {

// From here on a failed write to std::cout keeps its cause, and a failure reported by this
// process or a process it forks afterwards is not reported again. Called first in main.
void watch_standard_output();

// Ends the program as above when `stream` (std::cout or std::cerr) has failed a write.
void end_if_output_failed(std::ostream& stream);

// Flushes standard output, then ends the program as above when either stream has failed.
void flush_output_or_end();

}  // namespace quorvel
