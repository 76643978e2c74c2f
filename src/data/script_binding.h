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

#include "runtime/argument_readers.h"
#include "runtime/module_builder.h"
#include "runtime/value.h"
#include "tensor/tensor_bindings.h"

namespace quorvel {

using DataMemberFn = std::function<Value(const std::vector<Value>& args)>;

// A native function whose arguments are checked against `params` (refusals naming `member`),
// and whose failures reach the script as RuntimeErrors: length errors, refused tensor shapes
// and exhausted memory end the script cleanly. A member that reads no argument takes none, so
// the arity error tells a script that meant `to_csv("out.csv")` that nothing was written.
inline Value data_member(const std::string& name, const std::string& member, ArgumentList params,
                         DataMemberFn body) {
    return make_checked_native(
        name, member, std::move(params),
        [body = std::move(body)](const std::vector<Value>& args, const SourceSpan& span) {
            try {
                return body(args);
            } catch (const RuntimeError&) {
                throw;
            } catch (const std::bad_alloc&) {
                throw RuntimeError("out of memory", span);
            } catch (const std::exception& error) {
                throw library_failure_at(error, span);
            }
        });
}
// A member of a value, named by its own name in its refusals.
inline Value data_member(const std::string& name, ArgumentList params, DataMemberFn body) {
    return data_member(name, name, std::move(params), std::move(body));
}

}  // namespace quorvel
