// The generated program of the front-end and formatter benchmarks: deterministic realistic
// code (functions with braced and colon bodies, if/elif chains, loops, lambdas, pipes, literals,
// member and index chains, imports, comments) in house layout.
#pragma once

#include <random>
#include <string>
#include <vector>

namespace bench_programs {

// Fixed seed: every run reads the same text, so figures compare across builds.
constexpr unsigned kSeed = 7;

// Names as real programs spell them, so that the text has a realistic token density.
const std::vector<std::string> kWords = {"total",
                                         "count",
                                         "items",
                                         "value",
                                         "index",
                                         "result",
                                         "buffer",
                                         "name",
                                         "limit",
                                         "data",
                                         "left_child",
                                         "right_child",
                                         "node",
                                         "weights",
                                         "batch_size",
                                         "learning_rate",
                                         "matrix",
                                         "row",
                                         "column",
                                         "config",
                                         "parse_header",
                                         "compute_loss",
                                         "x",
                                         "y",
                                         "i",
                                         "n",
                                         "accumulator",
                                         "temporary",
                                         "input_tensor",
                                         "gradient",
                                         "max_iterations",
                                         "file_path",
                                         "line_count"};

// Builds text that follows the grammar but has no meaning: names are drawn independently, so they
// may be undefined or repeated within a parameter list. It is there to be read by a front end, not
// to be run. A new instance starts from the same seed and repeats the same sequence.
class ProgramGenerator {
  public:
    // Writes the imports, then whole functions until the target is reached, so the result may run
    // past it by part of one function. A target of 0 still gives the import lines. The extra 4096
    // bytes are reserved for that overshoot.
    std::string generate(size_t target_bytes) {
        std::string out;
        out.reserve(target_bytes + 4096);
        // Covers three import forms: a plain module, selected names with an alias, and a quoted
        // path with an alias. The names filter and m are used again in the last line of the braced
        // functions.
        out +=
            "import math\nfrom collections import map as m, filter\nimport 'lib/util.qv' as u\n\n";
        // Even numbers give a braced function and odd ones a colon function, so the two styles
        // alternate from the first function on.
        for (size_t n = 0; out.size() < target_bytes; ++n) {
            (n % 2 == 0) ? append_braced_function(out, n) : append_colon_function(out, n);
            // Both kinds of function already end with one blank line; this adds the second one
            // between functions.
            out += "\n";
        }
        return out;
    }

  private:
    const std::string& word() { return kWords[rng_() % kWords.size()]; }
    // Cases 2 and 3 share the default, so half of the numbers are a single digit, a quarter run up
    // to 99 and a quarter are fractions such as 417.5.
    std::string number() {
        switch (rng_() % 4) {
            case 0:
                return std::to_string(rng_() % 100);
            case 1:
                return std::to_string(rng_() % 1000) + "." + std::to_string(rng_() % 100);
            default:
                return std::to_string(rng_() % 10);
        }
    }
    // Each form is built from words and numbers alone and does not call operand or expression
    // again, so the nesting depth and the length of an operand stay bounded.
    std::string operand() {
        switch (rng_() % 6) {
            case 0:
                return number();
            case 1:
                return word() + "." + word();
            case 2:
                return word() + "[" + word() + "]";
            case 3:
                return word() + "(" + word() + ", " + number() + ")";
            case 4:
                return "(" + word() + " - " + number() + ")";
            default:
                return word();
        }
    }
    // Chains two to four operands without grouping them, as in total + items[x] * 7, so the
    // structure has to come from the parser's operator precedence. Both the word and the symbol
    // spelling of the logical "and" occur.
    std::string expression() {
        static const char* const kOps[] = {" + ", " - ",  " * ",   " / ",  " % ",  " == ", " != ",
                                           " < ", " >= ", " and ", " or ", " ** ", " && "};
        std::string e = operand();
        const int terms = 1 + static_cast<int>(rng_() % 3);
        for (int t = 0; t < terms; ++t) {
            e += kOps[rng_() % (sizeof(kOps) / sizeof(kOps[0]))];
            e += operand();
        }
        return e;
    }

    // Each brace opened here is closed again, in the same line or further down, so an edit has to
    // keep them balanced or the parser benchmark reports errors. The number n ends the name and
    // makes it unique in the program.
    void append_braced_function(std::string& out, size_t n) {
        out += "// Computes the " + word() + " of the " + word() + " for step " +
               std::to_string(n) + ", keeping\n// the " + word() + " within its limit.\n";
        out += "fn " + word() + "_" + std::to_string(n) + "(" + word() + ": Int, " + word() +
               ": List[Float]) -> Map[String, Int] {\n";
        out += "    let mut " + word() + ": Int = " + expression() + "\n";
        out += "    for " + word() + " in 0..=" + number() + " {\n";
        out += "        if " + expression() + " {\n";
        out += "            " + word() + " += " + expression() + "\n";
        // The elif follows the closing brace on the same line while the else starts a new one, so
        // the parser has to look past a line break to continue the chain. The condition also
        // covers a slice.
        out += "        } elif " + word() + "[1:" + number() + "] == nil { continue }\n";
        out += "        else { " + word() + "." + word() + " = [" + number() + ", " + number() +
               ", \"" + word() + "\"] }\n";
        out += "    }\n";
        out += "    /* the " + word() + " is kept with its " + word() + " */\n";
        // The map literal mixes a bare key and a quoted one, and the quoted one holds an arrow
        // lambda. The lambda on the return line below uses the colon form instead.
        out += "    let " + word() + " = {" + word() + ": " + expression() + ", \"" + word() +
               "\": fn(a, b) => a * b + " + number() + "}\n";
        out += "    return " + word() + " |> filter(fn(v): v > " + number() + ") |> m\n}\n\n";
    }

    // Blocks are marked by indentation alone here, so the leading spaces in these strings are
    // syntax: the four and eight spaces must stay consistent.
    void append_colon_function(std::string& out, size_t n) {
        out += "// Updates the " + word() + " by its " + word() + ", step " + std::to_string(n) +
               ";\n// returns the " + word() + " when it is done.\n";
        out += "fn " + word() + "_" + std::to_string(n) + "(" + word() + ", " + word() + "):\n";
        out += "    let " + word() + " = " + expression() + "\n";
        out += "    while " + word() + " < " + number() + ":\n";
        out += "        " + word() + " = " + expression() + "\n";
        // A body on the same line as its colon, in contrast to the indented bodies around it.
        out += "        if " + expression() + ": break\n";
        // Sits at the function's indentation directly after the deeper loop body, so a comment
        // comes between the end of one block and the next statement.
        out += "    // the " + word() + " first, then the " + word() + "\n";
        out += "    if " + word() + ":\n";
        out += "        print(" + expression() + ")\n";
        // Spelled as two words, where the braced function uses elif, so both spellings are read.
        out += "    else if " + word() + ": " + word() + "[" + number() + "] -= 1\n";
        out += "    else:\n";
        // Puts a unary minus before any operand form, such as a call, an index or a parenthesised
        // difference.
        out += "        return -" + operand() + "\n";
        out += "    return " + expression() + "\n\n";
    }

    // Shared by all the methods, so the text depends on the order and number of draws; one more
    // draw anywhere changes everything after it.
    std::mt19937 rng_{kSeed};
};

}  // namespace bench_programs
