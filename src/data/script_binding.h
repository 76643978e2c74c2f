// Shared pieces of the data bindings: the member wrapper that turns every
// library exception into a RuntimeError with the library's message, and the
// argument readings that frame, array and module functions share (numbers
// are read as the tensor bindings read them).
#pragma once

#include <cstdint>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "runtime/module_builder.h"
#include "runtime/value.h"
#include "tensor/tensor_bindings.h"

namespace quorvel {

using DataMemberFn = std::function<Value(const std::vector<Value>& args)>;

// The arities members are declared with. A member that reads no argument takes
// none, so the caller's arity error tells a script that meant `to_csv("out.csv")`
// that nothing was written; members with optional arguments take any number.
constexpr int kNoArguments = 0;
constexpr int kAnyArguments = -1;

// A native function whose failures reach the script as RuntimeErrors: length
// errors, refused tensor shapes and exhausted memory end the script cleanly.
inline Value data_member(const std::string& name, int arity, DataMemberFn body) {
    return Value::make_native_fn(
        name, arity,
        [body = std::move(body)](const std::vector<Value>& args, const SourceSpan& span) {
            try {
                return body(args);
            } catch (const RuntimeError&) {
                throw;
            } catch (const std::bad_alloc&) {
                throw RuntimeError("out of memory", span);
            } catch (const std::exception& error) {
                throw RuntimeError(error.what(), span);
            }
        });
}

}  // namespace quorvel
