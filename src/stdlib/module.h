// The module system: the registry of built-in module objects, the search
// paths, the resolution of import names to files, and the loader and cache of
// file modules. Ordered: the class, then its factory declarations, one per
// built-in module in registration order (each defined in its module's source).
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "frontend/diagnostic.h"
#include "runtime/value.h"

namespace quorvel {

// The whole content of a file, read in bounded steps: nothing when it cannot be opened (a
// folder included) or holds more than `limit` bytes, which is found without reading it all
// when the file tells its size; `why` (when given) then says which, with the system's cause or
// the limit. fs.read_text and csv.read read through it.
std::optional<std::string> read_whole_file(const std::string& path, uint64_t limit,
                                           std::string* why = nullptr);

class Environment;
class Interpreter;
struct Program;

// A refusal of the module system that the script's own line reports: an import that no file
// answers, or a call of a member that a module lacks.
struct ModuleError {
    std::string code;
    std::string message;
    std::string help;
};

class ModuleManager {
public:
    explicit ModuleManager(DiagnosticEngine& engine);
    ~ModuleManager();
    ModuleManager(const ModuleManager&) = delete;
    ModuleManager& operator=(const ModuleManager&) = delete;

    // One of the 19 names, with or without one leading "std.".
    bool is_builtin(const std::string& name) const;
    // The 19 names in registration order.
    static std::vector<std::string_view> builtin_module_names();
    // The shared object of a built-in module; nothing for any other name.
    std::optional<Value> get_builtin_module(const std::string& name);
    // The module object for an import written in `importing_file`; nothing after a failure.
    // When the manager itself refuses (no file, a cycle, a file it cannot open), `refusal`
    // says why for the importer to report; otherwise the module's own text or run failed,
    // and the reasons are in the engine.
    std::optional<Value> load_module(const std::string& name, const std::string& importing_file,
                                     Interpreter& interpreter, ModuleError* refusal = nullptr);
    // The cache key of the file that `name` denotes, or nothing when none is found.
    std::optional<std::string> resolve_module_path(const std::string& name,
                                                   const std::string& importing_file) const;
    // The folders that `name` is looked for in, in order, each once.
    std::vector<std::string> search_folders(const std::string& name,
                                            const std::string& importing_file) const;
    // When `object` is a module of this manager's that has no member `member`: which module
    // lacks which member, and the members it has. Nothing for any other object.
    std::optional<ModuleError> missing_member(const Value& object, const std::string& member) const;
    void add_search_path(const std::string& path);
    // What `sys` tells the script of its own start: `script` names its file ("<eval>" for
    // code given with -e or piped in), `args` are the words after it.
    void set_script_arguments(const std::string& script, const std::vector<std::string>& args);
    void clear_cache();

    const std::vector<std::string>& search_paths() const { return search_paths_; }

    // Built-in module factories, in registration order; none uses the manager's
    // state. The last three are in subsystem_modules.cpp.
    static Value create_io_module();
    static Value create_fs_module();
    static Value create_path_module();
    static Value create_string_module();
    static Value create_collections_module();
    static Value create_math_module();
    static Value create_json_module();
    static Value create_csv_module();
    static Value create_time_module();
    static Value create_http_module();
    static Value create_process_module();
    static Value create_crypto_module();
    static Value create_regex_module();
    static Value create_random_module();
    static Value create_concurrency_module();
    static Value create_sys_module();
    static Value create_data_module();
    static Value create_tensor_module();
    static Value create_ai_module();

  private:
    void release_module_scopes();
    std::optional<Value> run_module_file(const std::string& key, std::string text,
                                         Interpreter& interpreter);
    // The name a script knows a cached module by: a built-in's, or a file's first import name.
    std::optional<std::string> module_name(const ValueMap* entries) const;

    DiagnosticEngine& engine_;
    std::vector<std::string> search_paths_;
    ValueMap cache_;
    std::map<std::string, std::string> import_names_;  // a file module's key to its first name
    std::unordered_set<std::string> loading_;
    std::vector<std::shared_ptr<const Program>> programs_;  // function values point into these
    std::vector<ScopePtr> module_scopes_;
};

}  // namespace quorvel
