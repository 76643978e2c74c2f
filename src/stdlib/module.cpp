// The module manager: the registry of the 19 built-in modules, the resolution
// of import names to files along the search paths, and the loading, running
// and caching of file modules with the cycle test.
// Ordered: the registry, construction, built-in lookups, resolution, loading, and the
// members a module lacks.
#include "stdlib/module.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "frontend/ast.h"
#include "frontend/source_file.h"
#include "runtime/environment.h"
#include "runtime/interpreter.h"

namespace quorvel {

namespace fs = std::filesystem;

namespace {

struct BuiltinModule {
    std::string_view name;
    Value (*factory)();
};

// The built-in modules, in the order their names are listed.
const std::array<BuiltinModule, 19> kBuiltinModules = {{
    {"io", &ModuleManager::create_io_module},
    {"fs", &ModuleManager::create_fs_module},
    {"path", &ModuleManager::create_path_module},
    {"string", &ModuleManager::create_string_module},
    {"collections", &ModuleManager::create_collections_module},
    {"math", &ModuleManager::create_math_module},
    {"json", &ModuleManager::create_json_module},
    {"csv", &ModuleManager::create_csv_module},
    {"time", &ModuleManager::create_time_module},
    {"http", &ModuleManager::create_http_module},
    {"process", &ModuleManager::create_process_module},
    {"crypto", &ModuleManager::create_crypto_module},
    {"regex", &ModuleManager::create_regex_module},
    {"random", &ModuleManager::create_random_module},
    {"concurrency", &ModuleManager::create_concurrency_module},
    {"sys", &ModuleManager::create_sys_module},
    {"data", &ModuleManager::create_data_module},
    {"tensor", &ModuleManager::create_tensor_module},
    {"ai", &ModuleManager::create_ai_module},
}};

constexpr std::string_view kStdPrefix = "std.";
constexpr std::string_view kModuleSuffix = ".qv";

// File names tried inside a directory that an import name denotes, in order.
constexpr std::array<std::string_view, 6> kPackageEntryFiles = {
    "mod.qv", "main.qv", "src/main.qv", "src/lib.qv", "lib.qv", "index.qv",
};

const BuiltinModule* find_builtin(std::string_view name) {
    if (name.size() > 3 && name.substr(0, kStdPrefix.size()) == kStdPrefix)
        name.remove_prefix(kStdPrefix.size());
    for (const BuiltinModule& module : kBuiltinModules)
        if (module.name == name) return &module;
    return nullptr;
}

std::string base_directory(const std::string& importing_file) {
    try {
        const fs::path parent = fs::path(importing_file).parent_path();
        if (!parent.empty()) return parent.string();
    } catch (const std::exception&) {
    }
    return ".";
}

void add_candidates(const fs::path& dir, const std::string& name, std::vector<fs::path>& out) {
    const fs::path joined = dir / name;
    out.push_back(joined);
    out.push_back(fs::path(joined.string() + std::string(kModuleSuffix)));
    for (std::string_view entry : kPackageEntryFiles) out.push_back(joined / entry);
}

bool is_usable_file(const fs::path& candidate) {
    std::error_code ec;
    const fs::file_status status = fs::status(candidate, ec);
    return !ec && fs::exists(status) && !fs::is_directory(status);
}

bool names_a_relative_or_absolute_path(const std::string& name) {
    return name.starts_with("./") || name.starts_with("../") || name.starts_with("/");
}

std::optional<std::string> read_whole_file(const std::string& path) {
    std::ifstream in(path, std::ios::in | std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

}  // namespace

// --- construction and the registry ----------------------------------------------

ModuleManager::ModuleManager(DiagnosticEngine& engine)
    : engine_(engine),
      search_paths_{".", "./std", "./modules", "./quorvel_modules", "./packages",
                    "./.quorvel/packages"} {
    // Built-in modules are built when first asked for (get_builtin_module).
}

// A module's functions hold its scope as their closure while the scope holds
// them: emptying the scopes breaks those cycles so the modules are released.
ModuleManager::~ModuleManager() { release_module_scopes(); }

void ModuleManager::release_module_scopes() {
    for (const ScopePtr& scope : module_scopes_) scope->clear_bindings();
    module_scopes_.clear();
}

std::vector<std::string_view> ModuleManager::builtin_module_names() {
    std::vector<std::string_view> names;
    for (const BuiltinModule& module : kBuiltinModules) names.push_back(module.name);
    return names;
}

bool ModuleManager::is_builtin(const std::string& name) const {
    return find_builtin(name) != nullptr;
}

// A built-in module is built when it is first asked for: building all of them cost every run,
// most of which import one or two, a third of its start-up.
std::optional<Value> ModuleManager::get_builtin_module(const std::string& name) {
    const BuiltinModule* module = find_builtin(name);
    if (!module) return std::nullopt;
    const std::string key(module->name);
    if (auto it = cache_.find(key); it != cache_.end()) return it->second;
    Value object = module->factory();
    cache_[std::string(kStdPrefix) + key] = object;
    cache_[key] = object;
    return object;
}

void ModuleManager::set_script_arguments(const std::string& script,
                                         const std::vector<std::string>& args) {
    const std::optional<Value> sys = get_builtin_module("sys");
    ValueMap* members = sys ? sys->object_value() : nullptr;
    if (!members) return;
    std::vector<Value> words;
    words.reserve(args.size());
    for (const std::string& word : args) words.push_back(Value::make_string(word));
    members->insert_or_assign("args", Value::make_array(std::move(words)));
    members->insert_or_assign("script", Value::make_string(script));
}

void ModuleManager::add_search_path(const std::string& path) {
    for (const std::string& existing : search_paths_)
        if (existing == path) return;
    search_paths_.push_back(path);
}

// The syntax trees stay: functions that earlier imports bound still point into them.
void ModuleManager::clear_cache() {
    cache_.clear();
    loading_.clear();
}

// --- resolution -------------------------------------------------------------------

std::vector<std::string> ModuleManager::search_folders(const std::string& name,
                                                       const std::string& importing_file) const {
    std::vector<std::string> folders{base_directory(importing_file)};
    if (names_a_relative_or_absolute_path(name)) return folders;
    for (const std::string& dir : search_paths_)
        if (std::find(folders.begin(), folders.end(), dir) == folders.end()) folders.push_back(dir);
    return folders;
}

std::optional<std::string> ModuleManager::resolve_module_path(
    const std::string& name, const std::string& importing_file) const {
    if (is_builtin(name)) return name;
    std::vector<fs::path> candidates;
    for (const std::string& dir : search_folders(name, importing_file))
        add_candidates(dir, name, candidates);
    for (const fs::path& candidate : candidates) {
        if (!is_usable_file(candidate)) continue;
        std::error_code ec;
        const fs::path canonical = fs::canonical(candidate, ec);
        return ec ? candidate.string() : canonical.string();
    }
    return std::nullopt;
}

// --- loading ----------------------------------------------------------------------

namespace {

// A missing member's message lists this many of the module's members; enough to spot a
// misspelt name, few enough to fit a line or two.
constexpr size_t kMembersShown = 24;

std::string joined(const std::vector<std::string>& words, size_t limit) {
    std::string out;
    for (size_t i = 0; i < words.size() && i < limit; ++i) out += (i ? ", " : "") + words[i];
    if (words.size() > limit) out += ", ...";
    return out;
}

// Every name the reader would have to guess is listed: what "found" means and where.
std::string not_found_help(const std::string& name, const std::vector<std::string>& folders) {
    std::vector<std::string> entries(kPackageEntryFiles.begin(), kPackageEntryFiles.end());
    return "looked for " + name + ", " + name + std::string(kModuleSuffix) + " and a folder " +
           name + " holding one of " + joined(entries, entries.size()) + ", in " +
           joined(folders, folders.size());
}

}  // namespace

std::optional<Value> ModuleManager::load_module(const std::string& name,
                                                const std::string& importing_file,
                                                Interpreter& interpreter, ModuleError* refusal) {
    const auto refuse = [&](const char* code, std::string message,
                            std::string help) -> std::optional<Value> {
        if (refusal) *refusal = ModuleError{code, std::move(message), std::move(help)};
        return std::nullopt;
    };
    if (is_builtin(name)) return get_builtin_module(name);
    const std::optional<std::string> key = resolve_module_path(name, importing_file);
    if (!key)
        return refuse("QV1005", "cannot find module '" + name + "'",
                      not_found_help(name, search_folders(name, importing_file)));
    if (auto it = cache_.find(*key); it != cache_.end()) return it->second;
    if (loading_.contains(*key))
        return refuse("QV1002", "circular dependency detected importing '" + name + "'",
                      "module '" + *key + "' is already in the loading chain");
    std::optional<std::string> text = read_whole_file(*key);
    if (!text) return refuse("QV1002", "failed to open module file: " + *key, "");
    loading_.insert(*key);
    try {
        std::optional<Value> module = run_module_file(*key, std::move(*text), interpreter);
        loading_.erase(*key);
        if (module) import_names_.emplace(*key, name);
        return module;
    } catch (...) {
        loading_.erase(*key);
        throw;
    }
}

// Lexes, parses and runs the text of one module file; the caller keeps the loading
// set. Only an exception that the interpreter itself lets through leaves here.
std::optional<Value> ModuleManager::run_module_file(const std::string& key, std::string text,
                                                    Interpreter& interpreter) {
    // Only this file's own errors count: an earlier failed import of it must
    // not keep a later one from running it again.
    ParsedText parsed = lex_and_parse(std::move(text), key, engine_);
    if (!parsed.clean) return std::nullopt;
    programs_.push_back(std::move(parsed.program));
    const Program& tree = *programs_.back();

    auto scope = make_scope(interpreter.globals());
    module_scopes_.push_back(scope);
    if (!interpreter.run_module(tree, scope, key)) return std::nullopt;

    ValueMap entries;
    scope->for_each_binding([&](const std::string& binding_name, const VariableBinding& binding) {
        if (binding_name.empty() || binding_name[0] != '$')
            entries.emplace(binding_name, binding.value);
    });
    Value object = Value::make_object(std::move(entries));
    cache_[key] = object;
    return object;
}

// --- members -----------------------------------------------------------------------

std::optional<std::string> ModuleManager::module_name(const ValueMap* entries) const {
    for (const auto& [key, module] : cache_) {
        if (module.kind != Value::Kind::Object || module.object_value() != entries) continue;
        if (find_builtin(key)) return std::string(find_builtin(key)->name);
        if (auto named = import_names_.find(key); named != import_names_.end())
            return named->second;
        return key;
    }
    return std::nullopt;
}

std::optional<ModuleError> ModuleManager::missing_member(const Value& object,
                                                         const std::string& member) const {
    if (object.kind != Value::Kind::Object || !object.object_value() ||
        object.object_value()->contains(member))
        return std::nullopt;
    const std::optional<std::string> name = module_name(object.object_value());
    if (!name) return std::nullopt;
    std::vector<std::string> members;
    for (const auto& entry : *object.object_value()) members.push_back(entry.first);
    return ModuleError{"QV4003", "module '" + *name + "' has no member '" + member + "'",
                       members.empty() ? "the module has no members"
                                       : "its members: " + joined(members, kMembersShown)};
}

}  // namespace quorvel
