// The instructions' slow paths, which the loop in vm.cpp sends here so that
// each of its cases stays a few lines: additions of strings and arrays,
// divisions, the checks before a call, literals of arrays and objects, indexing, index
// stores, compound stores, slices, printing, the items of for-in loops, calls of
// what is not compiled code, and globals not yet resolved. Ordered: position
// helpers, then the paths in the order of the instructions.
//
// A path that fails records its message through runtime_error and returns
// false; the loop then ends the run.
#include <algorithm>
#include <iostream>

#include "backends/vm.h"
#include "runtime/compound_assignment.h"
#include "runtime/numeric.h"
#include "runtime/sequence_slice.h"

namespace quorvel {

namespace {

using Kind = Value::Kind;

// Marks a field site whose key is not a constant.
const char kDynamicMark = 0;
const void* const kDynamicKey = &kDynamicMark;

// Position after counting a negative index from the end; -1 when outside.
int64_t element_position(int64_t index, size_t length) {
    int64_t position = index < 0 ? wrap_add(index, static_cast<int64_t>(length)) : index;
    return position >= 0 && static_cast<uint64_t>(position) < length ? position : -1;
}

ValueArray joined_arrays(const Value& a, const Value& b) {
    ValueArray joined;
    for (const Value* side : {&a, &b})
        if (side->array_value())
            joined.insert(joined.end(), side->array_value()->begin(), side->array_value()->end());
    return joined;
}

// `x = x + y` (and `x += y`) stores the sum straight back into x. When the
// variable the next instruction stores into holds the same record as the left
// operand, it lets go of it first, so that the String or Array may be extended
// in place instead of copied: nothing runs between the addition and the store.
void release_store_target(const Value& left, const uint8_t* ip, const CallFrame& frame,
                          Value* slots) {
    if (left.is_unshared()) return;
    Value* target = nullptr;
    if (static_cast<OpCode>(ip[0]) == OpCode::OP_SET_LOCAL)
        target = &slots[ip[1]];
    else if (static_cast<OpCode>(ip[0]) == OpCode::OP_SET_GLOBAL && frame.global_cache)
        target = frame.global_cache[ip[1]];
    if (target && target->shares_record_with(left)) *target = Value();
}

}  // namespace

bool VM::add_non_numbers(Value& a, const Value& b, const uint8_t* ip, const CallFrame& frame,
                         Value* slots) {
    if (a.kind == Kind::String && b.kind == Kind::String) {
        release_store_target(a, ip, frame, slots);
        a.mutable_string() += b.string_value();
    } else if (a.kind == Kind::String || b.kind == Kind::String) {
        a = Value::make_string(a.to_string() + b.to_string());
    } else if (a.kind == Kind::Array && b.kind == Kind::Array) {
        release_store_target(a, ip, frame, slots);
        if (a.is_unshared() && a.array_value() && b.array_value()) {
            // Nobody else can see the left array: it may grow in place.
            ValueArray& left = *a.array_value();
            const ValueArray& right = *b.array_value();
            left.insert(left.end(), right.begin(), right.end());
        } else {
            a = Value::make_array(joined_arrays(a, b));
        }
    } else {
        runtime_error("operands must be numbers, strings, or arrays");
        return false;
    }
    return true;
}

Value* VM::uncached_field(KeySite& entry, const CallFrame& frame, const Value& object,
                          const Value& key) {
    ValueMap& map = *object.object_value();
    if (entry.key != kDynamicKey) {
        // Only a constant's record stays alive, and so unique, while the site may see it.
        const std::vector<Value>& constants = frame.function->chunk.constants;
        bool constant = std::any_of(constants.begin(), constants.end(),
                                    [&](const Value& c) { return c.shares_record_with(key); });
        entry.key = constant ? key.record_identity() : kDynamicKey;
        entry.site = FieldSite{};
        if (constant) return map.find_at(key.string_value(), entry.site);
    }
    auto it = map.find(key.string_value());
    return it == map.end() ? nullptr : &it->second;
}

bool VM::divide_into(Value& a, const Value& b) {
    double divisor = b.as_double();
    if (divisor == 0.0) {
        runtime_error("division by zero");
        return false;
    }
    if (a.kind == Kind::Int && b.kind == Kind::Int) {
        if (std::optional<int64_t> q = exact_int_quotient(a.int_value, b.int_value)) {
            a.assign_scalar(Kind::Int, false, *q, 0.0);
            return true;
        }
    }
    a.assign_scalar(Kind::Float, false, 0, a.as_double() / divisor);
    return true;
}

bool VM::may_enter(const CompiledFunction& function, int arg_count) {
    if (function.arity != static_cast<uint64_t>(arg_count)) {
        runtime_error("expected " + std::to_string(function.arity) + " arguments but got " +
                      std::to_string(arg_count));
        return false;
    }
    if (frame_count == kFramesMax) {
        runtime_error("call stack overflow");
        return false;
    }
    return true;
}

void VM::build_array(Value* first, Value* end) {
    *first = Value::make_array(
        std::vector<Value>(std::make_move_iterator(first), std::make_move_iterator(end)));
}

void VM::build_object(Value* first, Value* end) {
    // In source order, keeping the first of two equal keys.
    ValueMap entries;
    for (Value* pair = first; pair < end; pair += 2) {
        std::string key = pair[0].kind == Kind::String ? pair[0].string_value() : "";
        entries.try_emplace(std::move(key), std::move(pair[1]));
    }
    *first = Value::make_object(std::move(entries));
}

bool VM::index_into(Value& container, const Value& index) {
    if (container.kind == Kind::Array) {
        int64_t i = integer_reading(index);
        int64_t position = element_position(i, container.array_size());
        if (position < 0) {
            runtime_error("array index out of bounds: " + std::to_string(i));
            return false;
        }
        Value element = *container.array_element(static_cast<size_t>(position));
        container = std::move(element);
    } else if (container.kind == Kind::String) {
        int64_t position =
            element_position(integer_reading(index), container.string_value().size());
        if (position < 0) {
            runtime_error("string index out of bounds");
            return false;
        }
        container = Value::make_byte_string(container.string_value()[position]);
    } else if (container.kind == Kind::Object) {
        Value found;
        if (container.object_value()) {
            const auto& map = *container.object_value();
            if (index.kind == Kind::Int) {
                if (index.int_value >= 0 && static_cast<uint64_t>(index.int_value) < map.size())
                    found = Value::make_string(std::next(map.begin(), index.int_value)->first);
            } else {
                auto it = map.find(index.string_value());  // "" unless a String
                if (it != map.end()) found = it->second;
            }
        }
        container = std::move(found);
    } else {
        runtime_error("cannot index into " + container.type_name());
        return false;
    }
    return true;
}

bool VM::store_index(Value& container, const Value& index, const Value& value) {
    if (container.kind == Kind::Array && container.array_value()) {
        int64_t position =
            element_position(integer_reading(index), container.array_value()->size());
        if (position < 0) {
            runtime_error("array index out of bounds on assign");
            return false;
        }
        (*container.array_value())[position] = value;
    } else if (container.kind == Kind::Object && container.object_value()) {
        // A key that is not a String reads as "" (its string_value()), without a copy.
        (*container.object_value())[index.string_value()] = value;
    } else {
        runtime_error("cannot set index on " + container.type_name());
        return false;
    }
    return true;
}

bool VM::compound_into(Value* operands, TokenType op) {
    const Value* stored = nullptr;
    if (Refusal refusal = compound_store(operands[0], operands[1], op, operands[2], stored)) {
        runtime_error(refusal->message);
        return false;
    }
    Value result = *stored;  // copied before the container lets go of it
    operands[0] = std::move(result);
    return true;
}

bool VM::slice_into(Value* operands) {
    Value& sequence = operands[0];
    const Value& start_value = operands[1];
    const Value& end_value = operands[2];
    const Value& step_value = operands[3];
    bool is_array = sequence.kind == Kind::Array;
    if (!is_array && sequence.kind != Kind::String) {
        runtime_error("slicing requires list or string, got " + sequence.type_name());
        return false;
    }
    int64_t length = static_cast<int64_t>(
        is_array ? (sequence.array_value() ? sequence.array_value()->size() : 0)
                 : sequence.string_value().size());
    int64_t start = 0, end = length, step = 1;
    const char* refusal = nullptr;
    if (start_value.kind != Kind::Nil) {
        if (start_value.kind != Kind::Int) refusal = "slice start must be integer";
        start = clamp_slice_bound(start_value.int_value, length);
    }
    if (!refusal && end_value.kind != Kind::Nil) {
        if (end_value.kind != Kind::Int) refusal = "slice end must be integer";
        end = clamp_slice_bound(end_value.int_value, length);
    }
    if (!refusal && step_value.kind != Kind::Nil) {
        step = step_value.int_value;
        if (step_value.kind != Kind::Int)
            refusal = "slice step must be integer";
        else if (step == 0)
            refusal = "slice step cannot be zero";
    }
    if (refusal) {
        runtime_error(refusal);
        return false;
    }
    // A negative step never reads position `length`, one past the end.
    if (step < 0 && start >= length) start = length - 1;
    sequence = slice_of(sequence, start, end, step);
    return true;
}

void VM::print_values(const Value* top, int count) {
    for (int i = 1; i <= count; ++i) {
        std::cout << top[-i].to_string();
        std::cout << (i == count ? "\n" : " ");
    }
}

// A for-in loop walks what the tree-walker walks: an Array's elements present
// when the loop began, never past its current end (the body may shrink it); a
// String's bytes; an Object's keys present when the loop began, each while it
// still exists. Any other kind has no items. The first pass finds the bound
// Nil and takes the length, or the Object's keys.
bool VM::next_item(Value* state, Value& item) {
    const Value& walked = state[0];
    Value& bound = state[1];
    Value& position = state[2];
    if (bound.kind == Kind::Nil) {
        position = Value::make_int(0);
        if (walked.kind == Kind::Object && walked.object_value()) {
            std::vector<Value> keys;
            keys.reserve(walked.object_value()->size());
            for (const auto& entry : *walked.object_value())
                keys.push_back(Value::make_string(entry.first));
            bound = Value::make_array(std::move(keys));
        } else {
            size_t count = walked.kind == Kind::Array && walked.array_value()
                               ? walked.array_value()->size()
                           : walked.kind == Kind::String ? walked.string_value().size()
                                                         : 0;
            bound = Value::make_int(static_cast<int64_t>(count));
        }
    }
    const size_t at = static_cast<size_t>(static_cast<int64_t>(position.int_value));
    size_t next = at + 1;
    if (walked.kind == Kind::Object && bound.kind == Kind::Array && bound.array_value()) {
        const ValueArray& keys = *bound.array_value();
        const ValueMap& entries = *walked.object_value();
        size_t key = at;
        while (key < keys.size() && !entries.contains(keys[key].string_value())) ++key;
        if (key >= keys.size()) return false;
        item = keys[key];
        next = key + 1;
    } else if (bound.kind != Kind::Int || at >= static_cast<size_t>(bound.int_value)) {
        return false;
    } else if (walked.kind == Kind::Array) {
        const ValueArray* elements = walked.array_value();
        if (!elements || at >= elements->size()) return false;
        item = (*elements)[at];
    } else if (walked.kind == Kind::String) {
        item = Value::make_byte_string(walked.string_value()[at]);
    } else {
        return false;
    }
    position = Value::make_int(static_cast<int64_t>(next));
    return true;
}

bool VM::call_non_compiled(Value& callee, int arg_count) {
    if (callee.kind == Kind::NativeFunction && callee.native_function_value()) {
        try {
            if (run_intrinsic(*callee.native_function_value(), arg_count)) return true;
        } catch (const std::bad_alloc&) {
            runtime_error(kOutOfMemory);
            return false;
        } catch (const std::exception& e) {
            runtime_error(e.what());
            return false;
        }
        // The callee's slot is overwritten by the result: hold the record.
        const Value holder = callee;
        return call_native(*holder.native_function_value(), arg_count);
    }
    runtime_error("can only call functions, got " + callee.type_name());
    return false;
}

Value* VM::resolve_global(Value** cache_slot, const Value& name) {
    auto it = globals.find(name.string_value());
    if (it == globals.end()) {
        runtime_error("undefined variable '" + name.string_value() + "'");
        return nullptr;
    }
    return *cache_slot = &it->second;
}

}  // namespace quorvel
