// The real numbers of the model file as text: the seventeen-digit general form the writer
// puts out (doubles, and quicker paths for float32 weights, one or a list), then the reader's
// parse of one number token (doubles, and the float a float32 parameter keeps of it) and of a
// run of the writer's float tokens.
#pragma once

#include <cstddef>
#include <string_view>

#include "platform/cpu_paths.h"

namespace quorvel {

// Room `format_model_real` and `format_model_float` may use at their output, and the longest
// text they leave there ("-2.2250738585072014e-308").
constexpr int kModelRealChars = 40;
constexpr int kModelRealTextChars = 24;

// Writes `value` at `out` as the model file writes its real numbers: the general form with 17
// significant digits, as "%.17g" prints it. `out` has room for kModelRealChars; returns the end.
char* format_model_real(double value, char* out);
// The same text for the float widened to a double.
char* format_model_float(float value, char* out);
// The floats each after a space, as `format_model_float` writes them; `out` has room for
// count * (kModelRealChars + 1). Eight or four at a time in vector lanes on the AVX-512 or
// AVX2 path; every path gives the same text.
char* format_model_float_list(const float* values, size_t count, char* out,
                              CpuPath path = cpu_path());

// The whole token as a real number, as stream extraction or strtod reads it (hexadecimal, nan
// and inf included); false when the token is not one number.
bool parse_model_real(std::string_view token, double& value);
// The token as `parse_model_real` reads it, rounded to float as a float32 tensor stores it.
bool parse_model_float(std::string_view token, float& value);
// Bytes before a token that `parse_model_float_in_place` and `read_model_float_run` may read.
constexpr int kModelTokenLead = 32;
// The same for a token with kModelTokenLead readable bytes before it, as the model reader's
// buffers keep them; quicker for the writer's own forms.
bool parse_model_float_in_place(std::string_view token, float& value);

// Bytes `read_model_float_run` needs readable from the start of each token it reads: it looks
// for token ends 64 bytes at a time.
constexpr int kModelRunWindow = 64;
// Reads up to `n` number tokens from `at` onward as `parse_model_float_in_place` reads them,
// as long as each is in the writer's -?d.ddd form and ends with one white-space byte, and a
// whole window of kModelRunWindow bytes from its start lies before `stop`; stores them at
// `out`. Returns how many it read, with `at` moved to the first byte it did not read (a token
// of another form, white space, or too near `stop`), where the caller goes on token by token.
// `at` has kModelTokenLead readable bytes before it. Reads nothing where the machine lacks
// the vector instructions it uses.
size_t read_model_float_run(const char*& at, const char* stop, float* out, size_t n);

}  // namespace quorvel
