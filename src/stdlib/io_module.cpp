// The io module: printing display forms to standard output or error, writing
// and flushing, and reading standard input by line or whole.
#include <iostream>
#include <iterator>

#include "runtime/module_builder.h"
#include "runtime/output_failure.h"
#include "runtime/string_ops.h"
#include "stdlib/module.h"

namespace quorvel {

namespace {

// The display forms joined by single blanks and ended by a newline, written
// in one piece so a line is never split between other writes.
void print_line(std::ostream& out, const std::vector<Value>& args) {
    std::string line;
    for (size_t i = 0; i < args.size(); ++i) {
        if (i > 0) line += ' ';
        line += args[i].to_string();
    }
    line += '\n';
    out << line;
    end_if_output_failed(out);
}

Value read_line() {
    auto line = read_text_line(std::cin);
    return line ? Value::make_string(std::move(*line)) : Value();
}

Value read_all() {
    std::cout.flush();  // as the tie does for formatted reads
    std::string content{std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()};
    return Value::make_string(std::move(content));
}

}  // namespace

Value ModuleManager::create_io_module() {
    using namespace takes;
    const ArgumentList values = repeated({any_value("values")});
    const ArgumentList none;
    ModuleBuilder m("io");
    m.fn("print", values, [](const std::vector<Value>& args, const SourceSpan&) {
        print_line(std::cout, args);
        return Value();
    });
    m.fn("eprint", values, [](const std::vector<Value>& args, const SourceSpan&) {
        print_line(std::cerr, args);
        return Value();
    });
    m.fn("write", {any_value("value")}, [](const std::vector<Value>& args, const SourceSpan&) {
        std::cout << arg(args, 0).to_string() << std::flush;
        end_if_output_failed(std::cout);
        return Value();
    });
    m.fn("flush", none, [](const std::vector<Value>&, const SourceSpan&) {
        std::cout.flush();
        end_if_output_failed(std::cout);
        return Value();
    });
    m.fn("read_line", none,
         [](const std::vector<Value>&, const SourceSpan&) { return read_line(); });
    m.fn("read_all", none, [](const std::vector<Value>&, const SourceSpan&) { return read_all(); });
    m.alias("println", "print");
    m.alias("eprintln", "eprint");
    return m.build();
}

}  // namespace quorvel
