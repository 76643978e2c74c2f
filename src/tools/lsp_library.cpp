// The library's names as the language server offers them: one table of members per built-in
// module, the module table in the registry's order, and the lookups, with the texts of the
// global built-ins, which are made from the built-in table's rows. Ordered as the header.
#include "tools/lsp_library.h"

#include <array>
#include <string>
#include <vector>

namespace quorvel {

namespace {

// Supplies the language server with the names, arguments and summaries of the library. The module
// side is constant data: arrays of member rows, which the module table refers to by span, so a
// member is found by finding its module first and then scanning that module's rows. The built-in
// side is derived from kBuiltins on first use and kept in two function-local vectors. Both sides
// write their calls through call_text, which gives a module function and a global built-in the
// same shape of signature.
constexpr MemberKind F = MemberKind::Function;
// Rows of this kind print with `class` in place of `fn`, so `ai.Adam` shows as "class
// ai.Adam([lr])" while its lower-case twin shows as "fn ai.adam([lr])".
constexpr MemberKind C = MemberKind::Constructor;
// The third field of such a row is the kind of the value, not a list of arguments:
// member_signature puts it after a colon, as in "math.pi: Float".
constexpr MemberKind V = MemberKind::Value;

// --- one table per module, in key order ---

constexpr LibraryMember kIo[] = {
    {"eprint", F, "values...",
     "Writes the values, separated by blanks, and a newline to standard error."},
    {"eprintln", F, "values...", "Same as `eprint`."},
    {"flush", F, "", "Flushes standard output."},
    {"print", F, "values...",
     "Writes the values, separated by blanks, and a newline to standard output."},
    {"println", F, "values...", "Same as `print`."},
    {"read_all", F, "", "Reads standard input to its end; the empty string when nothing remains."},
    {"read_line", F, "", "Reads one line of standard input without its newline; nil at the end."},
    {"write", F, "value", "Writes the value with no newline and flushes standard output."},
};

// The rows follow the byte order of their names, so `remove` comes before `remove_dir`, and both
// before `rename`. A new row belongs at its sorted place to keep the order that LibraryModule
// promises, although the lookups scan and would find it anywhere. A "Same as" row shows just that
// sentence in a hover, since no code here copies the summary of the row it names; renaming a row
// therefore means changing the rows that point to it.
constexpr LibraryMember kFs[] = {
    {"append_file", F, "path, text", "Same as `append_text`."},
    {"append_text", F, "path, text", "Appends text to a file, creating it when missing."},
    {"copy", F, "source, destination", "Copies a regular file, replacing the destination."},
    {"delete_file", F, "path", "Same as `remove`."},
    {"exists", F, "path", "Whether the path names anything (links followed)."},
    {"is_dir", F, "path", "Whether the path is a directory."},
    {"is_file", F, "path", "Whether the path is a regular file."},
    {"list", F, "[path]", "The names of a directory's entries, sorted."},
    {"make_dir", F, "path", "Creates a directory and its missing parents; false when it existed."},
    {"mkdir", F, "path", "Same as `make_dir`."},
    {"move", F, "source, destination", "Renames source to destination."},
    {"read_dir", F, "[path]", "Same as `list`."},
    {"read_file", F, "path", "Same as `read_text`."},
    {"read_text", F, "path", "The whole content of a file, byte for byte."},
    {"remove", F, "path", "Removes a file, a link or an empty directory."},
    {"remove_dir", F, "path", "Removes a path and everything beneath it; the number removed."},
    {"rename", F, "source, destination", "Same as `move`."},
    {"size", F, "path", "The size of a regular file in bytes."},
    {"write_file", F, "path, text", "Same as `write_text`."},
    {"write_text", F, "path, text", "Writes text to a file, replacing what it held."},
};

// `separator` is data, so it prints as "path.separator: String" without parentheses, unlike the
// functions around it.
constexpr LibraryMember kPath[] = {
    {"basename", F, "path", "The last name of a path."},
    {"dirname", F, "path", "The parent part of a path."},
    {"extension", F, "path", "Same as `extname`."},
    {"extname", F, "path", "The extension of the last name, with its dot."},
    {"is_absolute", F, "path", "Whether the path begins with \"/\"."},
    {"join", F, "pieces...", "The pieces joined into one path."},
    {"normalize", F, "path", "The path with \".\", \"..\" and repeated separators resolved."},
    {"separator", V, "String", "The separator of path names, \"/\"."},
};

// Names need to be unique only within one table: `join` and `replace` have rows in other modules
// too, and a lookup looks at the rows of a single module.
constexpr LibraryMember kString[] = {
    {"contains", F, "text, needle", "Whether needle occurs in text."},
    {"ends_with", F, "text, suffix", "Whether text ends with suffix."},
    {"index_of", F, "text, needle", "The byte offset of needle's first occurrence, or -1."},
    {"join", F, "items, separator", "The items' texts joined by separator."},
    {"len", F, "text", "The length of text in bytes."},
    {"replace", F, "text, from, to", "Text with every occurrence of from replaced by to."},
    {"split", F, "text, separator", "The pieces of text between separators."},
    {"starts_with", F, "text, prefix", "Whether text starts with prefix."},
    {"to_lower", F, "text", "Text with ASCII letters lower-cased."},
    {"to_upper", F, "text", "Text with ASCII letters upper-cased."},
    {"trim", F, "text", "Text without leading and trailing whitespace."},
    {"trim_end", F, "text", "Text without trailing whitespace."},
    {"trim_start", F, "text", "Text without leading whitespace."},
};

// `chunk` has a second row in kData with its own argument names, so a change to one does not reach
// the other.
constexpr LibraryMember kCollections[] = {
    {"chunk", F, "items, size", "The items in arrays of at most size elements."},
    {"flatten", F, "items", "The items with nested arrays opened one level."},
    {"keys", F, "object", "The keys of an object."},
    {"merge", F, "base, overrides", "An object with the entries of both; overrides win."},
    {"reverse", F, "items", "The items in reverse order."},
    {"sort", F, "items", "The items in ascending order."},
    {"unique", F, "items", "The items without repeats, first ones kept."},
    {"values", F, "object", "The values of an object."},
    {"zip", F, "left, right", "Pairs of the elements at the same index."},
};

// Digits sort below letters and a name sorts before its own extensions, hence `atan` before
// `atan2`, and `log`, `log10`, `log2` in that order, because '1' is below '2'.
constexpr LibraryMember kMath[] = {
    {"abs", F, "x", "The magnitude of x."},
    {"acos", F, "x", "Arc cosine of x, in radians."},
    {"asin", F, "x", "Arc sine of x, in radians."},
    {"atan", F, "x", "Arc tangent of x, in radians."},
    {"atan2", F, "y, x", "Arc tangent of y/x using both signs, in radians."},
    {"cbrt", F, "x", "Cube root of x."},
    {"ceil", F, "x", "The smallest integer not below x."},
    {"clamp", F, "x, lo, hi", "x limited to the range from lo to hi."},
    {"cos", F, "x", "Cosine of x radians."},
    {"cosh", F, "x", "Hyperbolic cosine of x."},
    {"deg2rad", F, "x", "x degrees in radians."},
    {"e", V, "Float", "Euler's number, 2.718281828459045."},
    {"exp", F, "x", "e raised to x."},
    {"floor", F, "x", "The largest integer not above x."},
    {"inf", V, "Float", "Positive infinity."},
    {"log", F, "x", "Natural logarithm of x."},
    {"log10", F, "x", "Base-10 logarithm of x."},
    {"log2", F, "x", "Base-2 logarithm of x."},
    {"max", F, "a, b", "The larger of two numbers."},
    {"min", F, "a, b", "The smaller of two numbers."},
    {"nan", V, "Float", "A quiet NaN."},
    {"pi", V, "Float", "Pi, 3.141592653589793."},
    {"pow", F, "a, b", "a raised to the power b, as a Float."},
    {"rad2deg", F, "x", "x radians in degrees."},
    {"round", F, "x", "x rounded to the nearest integer, halves away from zero."},
    {"sin", F, "x", "Sine of x radians."},
    {"sinh", F, "x", "Hyperbolic sine of x."},
    {"sqrt", F, "x", "Square root of x."},
    {"tan", F, "x", "Tangent of x radians."},
    {"tanh", F, "x", "Hyperbolic tangent of x."},
    {"trunc", F, "x", "x with its fraction dropped."},
};

// The brackets round an optional argument are plain characters of the text. Signatures copy the
// field whole, so what stands here is exactly what appears between the parentheses.
constexpr LibraryMember kJson[] = {
    {"parse", F, "text", "The value that a JSON text holds."},
    {"stringify", F, "value, [indent]",
     "The JSON text of a value; compact unless indent is given."},
};

constexpr LibraryMember kCsv[] = {
    {"parse", F, "text", "The rows of a CSV text, each an array of strings."},
    {"read", F, "path", "The rows of a CSV file, each an array of strings."},
    {"stringify", F, "rows", "The CSV text of an array of rows."},
};

// The signature of `sleep` cannot show that the type of the argument picks the unit, so the
// summary has to: by its words 2 is two milliseconds and 2.0 is two seconds. kConcurrency refers
// to this row instead of repeating it.
constexpr LibraryMember kTime[] = {
    {"elapsed", F, "start", "Seconds since start, a time that `now` gave."},
    {"elapsed_ms", F, "start", "Milliseconds since start, a time that `now` gave."},
    {"format", F, "[timestamp], [format]", "The local date and time as text (strftime format)."},
    {"now", F, "", "The current time in seconds since the epoch."},
    {"now_ms", F, "", "The current time in whole milliseconds since the epoch."},
    {"sleep", F, "duration", "Pauses: an Int is milliseconds, a Float seconds."},
    {"timestamp_ms", F, "", "Same as `now_ms`."},
};

// `post`, `put` and `request` list the body before the headers; `get` and `delete` have no body,
// so headers are their second argument.
constexpr LibraryMember kHttp[] = {
    {"delete", F, "url, [headers]", "Sends a DELETE request; the response object."},
    {"get", F, "url, [headers]", "Sends a GET request; the response object."},
    {"post", F, "url, [body], [headers]", "Sends a POST request; the response object."},
    {"put", F, "url, [body], [headers]", "Sends a PUT request; the response object."},
    {"request", F, "method, url, [body], [headers]", "Sends a request of any method."},
};

constexpr LibraryMember kProcess[] = {
    {"cwd", F, "", "The current working directory."},
    {"env", F, "name", "An environment variable's value, or nil when it is not set."},
    {"exec", F, "command", "Runs a shell command; an object with exit_code, stdout, stderr."},
    {"exit", F, "[status]", "Ends the program with the status (0 by default)."},
    {"pid", F, "", "The process id."},
};

constexpr LibraryMember kCrypto[] = {
    {"base64_decode", F, "text", "The bytes of a base64 text."},
    {"base64_encode", F, "text", "The base64 encoding of text's bytes."},
    {"md5", F, "text", "The MD5 digest of text, in hexadecimal."},
    {"random_bytes", F, "count", "count random bytes, in hexadecimal."},
    {"sha256", F, "text", "The SHA-256 digest of text, in hexadecimal."},
};

// The pattern comes first in these rows, while the functions of kString begin with the text, or
// with the items for `join`. The two `replace` rows therefore differ in order as well as in
// meaning.
constexpr LibraryMember kRegex[] = {
    {"find_all", F, "pattern, text", "The text of every match."},
    {"match", F, "pattern, text", "The first match and its groups, or nil."},
    {"replace", F, "pattern, replacement, text", "Text with every match replaced."},
    {"test", F, "pattern, text", "Whether the pattern matches somewhere in text."},
};

// The module has a member of its own name. "random.random" still resolves, because the hover
// splits a word at its last dot and looks up the two halves in different tables.
constexpr LibraryMember kRandom[] = {
    {"choice", F, "list", "One element of a non-empty array, chosen at random."},
    {"randint", F, "a, b", "A random integer from a to b, both included."},
    {"random", F, "", "A random Float in [0, 1)."},
    {"seed", F, "n", "Seeds every random source of the library (this module, random tensors, initial weights, dropout), so a run repeats."},
    {"shuffle", F, "list", "A new array of the elements in random order."},
    {"uniform", F, "a, b", "A random Float between a and b."},
};

// An alias of a row in another table names it with its module, as `time.sleep` here; a bare name
// in a "Same as" summary means a row of the same table.
constexpr LibraryMember kConcurrency[] = {
    {"channel", F, "", "A new open channel with send, recv, try_recv, len and close."},
    {"sleep", F, "duration", "Same as `time.sleep`."},
};

// All rows here are values, so none of them prints as a call: the first one reads "sys.args:
// Array".
constexpr LibraryMember kSys[] = {
    {"args", V, "Array", "The words after the script's file on the command line."},
    {"platform", V, "String", "The name of the operating system."},
    {"script", V, "String", "The script's file as the command line names it."},
    {"version", V, "String", "The version of Quorvel."},
};

// The argument text marks what may be left out but has no notation for defaults, so defaults such
// as the step of 1 or the batch size of 32 are given in the summaries.
constexpr LibraryMember kData[] = {
    {"arange", F, "start, stop, [step]",
     "A data array from start up to stop by step (1 by default)."},
    {"array", F, "values", "A data array of the values."},
    {"chunk", F, "values, size", "The values in arrays of at most size elements."},
    {"dataframe", F, "names, rows", "Same as `from_rows`."},
    {"dataloader", F, "source, [batch_size], [shuffle]",
     "Batches of a dataset or frame (32, shuffled, by default)."},
    {"from_csv", F, "source", "Same as `read_csv`."},
    {"from_rows", F, "names, rows", "A frame with the named columns and the rows' cells."},
    {"linspace", F, "start, stop, count", "A data array of count evenly spaced numbers."},
    {"load", F, "path", "A frame read from a JSON or CSV file."},
    {"mean", F, "values", "The mean of an array of numbers."},
    {"ones", F, "shape", "A data array of ones."},
    {"read_csv", F, "source", "A frame from a CSV file, or from CSV text."},
    {"read_json", F, "source", "A frame from a JSON file, or from JSON text."},
    {"sum", F, "values", "The sum of an array of numbers."},
    {"zeros", F, "shape", "A data array of zeros."},
};

// `ones`, `randn`, `uniform` and `zeros` take a device here, while the rows of the same names in
// kAi do not list one. The tables cannot share these rows.
constexpr LibraryMember kTensor[] = {
    {"create", F, "values, [data]", "A tensor from nested values, or from a shape and flat data."},
    {"default_device", F, "", "The name of the default device."},
    {"device_count", F, "", "The number of devices."},
    {"device_name", F, "", "The name of the GPU, or of the CPU backend without one."},
    {"from", F, "source", "A tensor from an array, or from an object with to_tensor or to_list."},
    {"is_gpu_available", F, "", "Whether a GPU device is usable."},
    {"matmul", F, "a, b", "The matrix product of two tensors."},
    {"ones", F, "shape, [device]", "A tensor of ones."},
    {"randn", F, "shape, [mean], [std], [device]", "A tensor of normal random values."},
    {"random", F, "shape, [mean], [std], [device]", "Same as `randn`."},
    {"set_default_device", F, "device", "Sets the default device (\"cpu\", \"gpu\" or \"auto\")."},
    {"tensor", F, "values, [data]", "Same as `create`."},
    {"uniform", F, "shape, [low], [high], [device]", "A tensor of uniform random values."},
    {"zeros", F, "shape, [device]", "A tensor of zeros."},
};

// Capitals sort below lower-case letters, so the class names come first, and `MSELoss` stands
// before `Momentum` because 'S' is below 'o'. Lookups compare case exactly, which lets `Flatten`
// and `flatten` be two rows of different kinds. The capitalized row carries the description and
// its lower-case twin points back to it; `linear` is no such twin, as it makes a whole model.
constexpr LibraryMember kAi[] = {
    {"Adam", C, "[lr]", "An Adam optimizer (learning rate 0.001 by default)."},
    {"AdamW", C, "[lr]", "An AdamW optimizer (learning rate 0.001, weight decay 0.01)."},
    {"BCELoss", C, "", "Same as `BinaryCrossEntropy`."},
    {"BinaryCrossEntropy", C, "", "A binary cross-entropy loss."},
    {"CrossEntropy", C, "", "A cross-entropy loss."},
    {"CrossEntropyLoss", C, "", "Same as `CrossEntropy`."},
    {"Dense", C, "in_features, out_features, [activation], [bias]",
     "A dense layer; Dense(units) or Dense(units, activation) takes its input size from the first "
     "batch."},
    {"Dropout", C, "[rate]", "A dropout layer (rate 0.5 by default)."},
    {"Flatten", C, "", "A layer that flattens all but the first dimension."},
    {"MAE", C, "", "A mean-absolute-error loss."},
    {"MAELoss", C, "", "Same as `MAE`."},
    {"MSE", C, "", "A mean-squared-error loss."},
    {"MSELoss", C, "", "Same as `MSE`."},
    {"Momentum", C, "[lr]", "An SGD optimizer with momentum 0.9."},
    {"ReLU", C, "", "A ReLU activation layer."},
    {"SGD", C, "[lr]", "A stochastic gradient descent optimizer (learning rate 0.01)."},
    {"Sequential", C, "layers", "A model of the layers, in order."},
    {"Sigmoid", C, "", "A sigmoid activation layer."},
    {"Softmax", C, "[dim]", "A softmax layer over dim (the last by default)."},
    {"Tanh", C, "", "A tanh activation layer."},
    {"adam", F, "[lr]", "Same as `Adam`."},
    {"adamw", F, "[lr]", "Same as `AdamW`."},
    {"binary_cross_entropy", F, "", "Same as `BinaryCrossEntropy`."},
    {"cross_entropy", F, "", "Same as `CrossEntropy`."},
    {"default_device", F, "", "The name of the default device."},
    {"dense", F, "in_features, out_features, [activation], [bias]", "Same as `Dense`."},
    {"device_count", F, "", "The number of devices."},
    {"device_name", F, "", "The name of the GPU, or of the CPU backend without one."},
    {"dropout", F, "[rate]", "Same as `Dropout`."},
    {"flatten", F, "", "Same as `Flatten`."},
    {"is_gpu_available", F, "", "Whether a GPU device is usable."},
    {"linear", F, "in_features, out_features, [bias]", "A model of one dense layer."},
    {"load", F, "path", "A model read from a model file."},
    {"mae", F, "", "Same as `MAE`."},
    {"momentum", F, "[lr]", "Same as `Momentum`."},
    {"mse", F, "", "Same as `MSE`."},
    {"ones", F, "shape", "A tensor of ones."},
    {"randn", F, "shape, [mean], [std]", "A tensor of normal random values."},
    {"relu", F, "", "Same as `ReLU`."},
    {"sequential", F, "layers", "Same as `Sequential`."},
    {"set_default_device", F, "device", "Sets the default device."},
    {"sgd", F, "[lr]", "Same as `SGD`."},
    {"sigmoid", F, "", "Same as `Sigmoid`."},
    {"softmax", F, "[dim]", "Same as `Softmax`."},
    {"tanh", F, "", "Same as `Tanh`."},
    {"tensor", F, "values, [data]", "A tensor, as `tensor.create` makes it."},
    {"uniform", F, "shape, [low], [high]", "A tensor of uniform random values."},
    {"zeros", F, "shape", "A tensor of zeros."},
};

// --- the modules, in the registry's order ---

constexpr LibraryModule kModules[] = {
    {"io", "Standard input and output.", kIo},
    {"fs", "Files and directories.", kFs},
    {"path", "Path names, taken apart and joined.", kPath},
    {"string", "Text functions.", kString},
    {"collections", "Functions on arrays and objects.", kCollections},
    {"math", "Numeric functions and constants.", kMath},
    {"json", "JSON text to values and back.", kJson},
    {"csv", "CSV text to rows and back.", kCsv},
    {"time", "Clocks, pauses and dates.", kTime},
    {"http", "HTTP requests.", kHttp},
    {"process", "The running process and shell commands.", kProcess},
    {"crypto", "Hashes, base64 and random bytes.", kCrypto},
    {"regex", "Regular expressions.", kRegex},
    {"random", "Random numbers and choices.", kRandom},
    {"concurrency", "Channels between tasks.", kConcurrency},
    {"sys", "Facts about the program and the system.", kSys},
    {"data", "Data frames, data arrays and loaders.", kData},
    {"tensor", "Tensors and their devices.", kTensor},
    {"ai", "Layers, models, losses and optimizers.", kAi},
};

// The dot is part of the prefix, so cutting these four characters leaves a bare module name. "std"
// without the dot is an ordinary name and matches no module.
constexpr std::string_view kStdPrefix = "std.";

// Writes `word`, a blank, and the name with its arguments in parentheses. The parentheses appear
// even when `args` is empty, as in "fn io.flush()". The result is a string of its own and does not
// depend on the views passed in.
std::string call_text(std::string_view word, std::string_view name, std::string_view args) {
    std::string out(word);
    out += ' ';
    out += name;
    out += '(';
    out += args;
    out += ')';
    return out;
}

}  // namespace

// The span covers a constant array with static storage, so callers may keep it, and pointers to
// its elements, for as long as the program runs.
std::span<const LibraryModule> library_modules() {
    return kModules;
}

// Drops an optional prefix and then compares the rest exactly: "std.math" has 8 characters against
// the prefix's 4, is cut to "math" and finds that row. The pointer returned leads into kModules
// and is not the caller's to free.
const LibraryModule* find_library_module(std::string_view name) {
    // The size test is strict, so "std." alone stays whole and matches nothing. Just one prefix is
    // cut: "std.std.math" becomes "std.math", which no row is called, and the result is null. The
    // cut moves only the local view, not the caller's text.
    if (name.size() > kStdPrefix.size() && name.substr(0, kStdPrefix.size()) == kStdPrefix)
        name.remove_prefix(kStdPrefix.size());
    // The loop variable must stay a reference, because its address is returned; a copy would be
    // gone once the function ends.
    for (const LibraryModule& module : kModules)
        if (module.name == name) return &module;
    return nullptr;
}

// Expects the bare member name; a module name in front of it is not removed here, so callers split
// a dotted word first. Null means that this module has no such member, and callers must test for
// it.
const LibraryMember* find_library_member(const LibraryModule& module, std::string_view name) {
    for (const LibraryMember& member : module.members)
        if (member.name == name) return &member;
    return nullptr;
}

// The qualified name is built from the module's row, not from what the user typed, so a hover on
// "std.math.pi" reads "math.pi: Float". The member is taken on trust to belong to the module; the
// pair is not checked.
std::string member_signature(const LibraryModule& module, const LibraryMember& member) {
    std::string qualified(module.name);
    qualified += '.';
    qualified += member.name;
    // There is no default label, so a compiler that warns about unhandled enumerators can point
    // here when MemberKind grows. Functions leave the switch and reach the last return.
    switch (member.kind) {
        case MemberKind::Value:
            // The view is turned into a string first because std::string's + takes no string_view
            // in C++20.
            return qualified + ": " + std::string(member.args);
        case MemberKind::Constructor:
            return call_text("class", qualified, member.args);
        case MemberKind::Function:
            break;
    }
    return call_text("fn", qualified, member.args);
}

namespace {

// A row's arguments as a call writes them: "array, [index]", "values...".
std::string arguments_text(const BuiltinSpec& spec) {
    // Walks the arguments in the order of the row. A required `url`, an optional `body` and a
    // repeated `rest` would come out as "url, [body], rest...".
    std::string out;
    for (const BuiltinArgument& argument : spec.arguments()) {
        // Text already written means that this is not the first argument, so no comma leads the
        // list, and a row without arguments gives an empty text.
        if (!out.empty()) out += ", ";
        if (argument.presence == Presence::Optional) {
            out += '[';
            out += argument.name;
            out += ']';
        } else {
            out += argument.name;
            if (argument.presence == Presence::Repeated) out += "...";
        }
    }
    return out;
}

}  // namespace

// Finds the prepared text by name, making all the texts on the first call. It returns a reference
// into storage that outlives the call, so callers need not copy. The two vectors depend on their
// order: `texts` holds views into the strings of `arguments`.
const BuiltinText& builtin_text(const BuiltinSpec& spec) {
    // Made once from the rows; the texts live as long as the program.
    static const std::vector<std::string> arguments = [] {
        std::vector<std::string> made;
        // All strings are finished before a view of one is taken. Views taken while this vector
        // still grew could dangle, since a short string may keep its characters inside the object
        // that moves.
        for (const BuiltinSpec& row : kBuiltins) made.push_back(arguments_text(row));
        return made;
    }();
    // Function-local statics are built as control reaches them and destroyed in reverse, so the
    // strings exist before these views and outlast them. The language also guards the first call
    // when several threads arrive together.
    static const std::vector<BuiltinText> texts = [] {
        std::vector<BuiltinText> made;
        // The index ties a row to its argument text: `arguments` has one string per row of
        // kBuiltins, in the same order, and skipping a row in either loop would shift the texts.
        for (size_t i = 0; i < kBuiltins.size(); ++i)
            made.push_back({kBuiltins[i].name, arguments[i], kBuiltins[i].summary});
        return made;
    }();
    // A row made elsewhere than in the table gets its name alone.
    static constexpr BuiltinText kNoText{};
    // Rows are matched by name and not by address, so a copy of a table row gets the same text as
    // the row itself.
    for (const BuiltinText& text : texts)
        if (text.name == spec.name) return text;
    return kNoText;
}

std::string builtin_signature(const BuiltinSpec& spec) {
    // The name comes from `spec`, not from the text found. For a row outside the table, whose text
    // is empty, the result is thus still its name with empty parentheses.
    return call_text("fn", spec.name, builtin_text(spec).args);
}

}  // namespace quorvel
