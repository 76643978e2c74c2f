// The process-wide table of interned names, guarded by one lock: it is touched
// when a node is built and on the rare lookups by text, never per evaluation.
#include "frontend/symbols.h"

#include <mutex>
#include <unordered_map>
#include <vector>

namespace quorvel {

namespace {

struct SymbolTable {
    std::mutex lock;
    std::unordered_map<std::string, Symbol> numbers;
    std::vector<std::string> texts{std::string()};  // texts[kNoSymbol] is empty
};

SymbolTable& table() {
    static SymbolTable instance;
    return instance;
}

}  // namespace

Symbol intern_symbol(std::string_view name) {
    SymbolTable& t = table();
    std::lock_guard<std::mutex> hold(t.lock);
    auto [found, added] = t.numbers.try_emplace(std::string(name), Symbol(t.texts.size()));
    if (added) t.texts.emplace_back(name);
    return found->second;
}

Symbol existing_symbol(std::string_view name) {
    SymbolTable& t = table();
    std::lock_guard<std::mutex> hold(t.lock);
    auto found = t.numbers.find(std::string(name));
    return found == t.numbers.end() ? kNoSymbol : found->second;
}

std::string symbol_text(Symbol symbol) {
    SymbolTable& t = table();
    std::lock_guard<std::mutex> hold(t.lock);
    return symbol < t.texts.size() ? t.texts[symbol] : std::string();
}

}  // namespace quorvel
