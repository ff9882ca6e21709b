#include "python/owner.h"

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <map>
#include <memory>
#include <system_error>
#include <utility>

#include "base/executable_path.h"
#include "base/log.h"
#include "base/paths.h"
#include "base/quote.h"
#include "base/text.h"
#include "python/files.h"
#include "python/index_policy.h"
#include "python/installed.h"
#include "python/package_command.h"
#include "python/preparation.h"
#include "python/runtime_detection/runtime_detection.h"
#include "python/uv_cache.h"

namespace vantorel::python {

namespace stdfs = std::filesystem;

namespace {

// Serialises the materialisations of one owner, threads and processes alike.
constexpr std::string_view kOwnerLockName = ".materialize.lock";
// A stored manifest larger than this is not ours.
constexpr std::uint64_t kMaxManifestBytes = 1u << 20;

std::string invalid(std::string_view label, std::string_view value) {
  return "invalid " + std::string(label) + ": " + base::debug_quoted_chars(value);
}

// Whether any code point of `text` satisfies `test`. Bytes that are not
// UTF-8 are skipped: the quoting shows them as U+FFFD.
template <typename Test>
bool any_code_point(std::string_view text, Test test) {
  for (std::size_t pos = 0; pos < text.size();) {
    char32_t cp = 0;
    const std::size_t len = base::decode_utf8_at(text, pos, cp);
    if (len == 0) {
      ++pos;
      continue;
    }
    if (test(cp)) return true;
    pos += len;
  }
  return false;
}

// Control characters below U+0020 and from U+007F to U+009F.
bool has_control_character(std::string_view text) {
  return any_code_point(text, [](char32_t cp) { return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F); });
}

bool has_white_space(std::string_view text) { return any_code_point(text, base::is_white_space); }

bool is_ascii_lower_or_digit(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// `inner` lies in `root` when root's components are a prefix of inner's.
bool lies_within(const stdfs::path& inner, const stdfs::path& root) {
  auto i = inner.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++i) {
    // A trailing separator leaves an empty last component.
    if (r->empty() && std::next(r) == root.end()) break;
    if (i == inner.end() || *i != *r) return false;
  }
  return true;
}

std::optional<base::Json> read_manifest(base::FileSystem& fs, const stdfs::path& path) {
  auto text = fs.read_file(path, kMaxManifestBytes);
  if (!text) return std::nullopt;
  auto parsed = base::parse(*text);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

struct InstallAttempt {
  std::optional<std::string> label;
  std::optional<std::string> index_url;
};

std::expected<void, std::string> install_packages(const OwnerMaterializeOptions& options,
                                                  const PythonScriptRuntimeEnvironment& env, const UvCall& uv,
                                                  const stdfs::path& interpreter,
                                                  const std::vector<std::string>& packages,
                                                  const std::vector<DamagedDistribution>& reinstall) {
  std::vector<std::string> args = {"pip", "install", "--python", interpreter.string()};
  for (const auto& package : reinstall) args.push_back("--reinstall-package=" + package.name);
  args.insert(args.end(), packages.begin(), packages.end());

  std::optional<PackageIndexOptions> index;
  if (options.http != nullptr) {
    index.emplace(PackageIndexOptions{options.machine, *options.http, options.cancel, options.index_candidates,
                                      options.index_health_path, std::nullopt});
  }
  std::optional<PythonPackageCommandPolicy> policy;
  // An index the user named (the environment, uv's own configuration files)
  // is used as it is, also for the runtime's own tools.
  if (index && !uv_command_names_index(options.machine.fs, options.machine.env,
                                       read_uv_command(env.runtime_dir, args, options.machine.env))) {
    policy = resolve_python_package_process_policy(*index, env.runtime_dir, std::nullopt, "uv", args);
  }
  const auto cancelled = [&options] { return options.cancel && options.cancel->is_cancelled(); };
  if (cancelled()) return std::unexpected(std::string("cancelled"));

  std::vector<InstallAttempt> attempts;
  if (policy) {
    if (policy->selected_index_url) {
      attempts.push_back({policy->selected_source_id, policy->selected_index_url});
    } else {
      attempts.push_back({});
    }
    for (const auto& candidate : policy->candidates) attempts.push_back({candidate.id, candidate.index_url});
  } else {
    attempts.push_back({});
  }

  std::string last_error;
  for (std::size_t i = 0; i < attempts.size(); ++i) {
    const auto& attempt = attempts[i];
    EnvList extra;
    if (attempt.index_url) extra.emplace_back("UV_DEFAULT_INDEX", *attempt.index_url);
    // A repair takes nothing from the cache other venvs link to.
    if (!reinstall.empty()) std::ranges::copy(repair_uv_environment(), std::back_inserter(extra));
    auto ran = uv.run(args, extra);
    // A cancelled attempt says nothing about the index.
    if (!ran && cancelled()) return std::unexpected(std::string("cancelled"));
    const bool recorded = index && attempt.label && attempt.index_url;
    if (ran) {
      if (recorded) {
        record_python_package_command_result(*index, env.runtime_dir, std::nullopt, PythonPackageCommandKind::Install,
                                             *attempt.label, true, std::nullopt);
      }
      return {};
    }
    last_error = ran.error();
    const auto failure_class = classify_uv_failure(last_error);
    base::log::warn(kLogTarget, "owner-install:attempt-failed",
                    {{"runtime_id", env.runtime_id},
                     {"source_id", attempt.label.value_or("none")},
                     {"attempt", i + 1},
                     {"max_attempts", attempts.size()},
                     {"failure_class", failure_class.value_or("none")}});
    if (recorded) {
      record_python_package_command_result(*index, env.runtime_dir, std::nullopt, PythonPackageCommandKind::Install,
                                           *attempt.label, false, failure_class);
    }
  }
  return std::unexpected(last_error);
}

}  // namespace

// ---- Ids and paths ------------------------------------------------------------------

std::string sanitize_python_owner_id(std::string_view owner_id) {
  std::string dashed;
  dashed.reserve(owner_id.size());
  for (char c : owner_id) {
    const auto byte = static_cast<unsigned char>(c);
    if (is_ascii_lower_or_digit(c)) {
      dashed.push_back(c);
    } else if ((byte & 0xC0) != 0x80) {
      // One dash per character: the continuation bytes of a UTF-8
      // sequence add none.
      dashed.push_back('-');
    }
  }
  std::string_view trimmed = dashed;
  while (!trimmed.empty() && trimmed.front() == '-') trimmed.remove_prefix(1);
  while (!trimmed.empty() && trimmed.back() == '-') trimmed.remove_suffix(1);
  // One pass: "--" becomes "-", so that runs of three or more stay doubled
  // and fail validation.
  std::string out;
  out.reserve(trimmed.size());
  for (std::size_t i = 0; i < trimmed.size();) {
    if (trimmed[i] == '-' && i + 1 < trimmed.size() && trimmed[i + 1] == '-') {
      out.push_back('-');
      i += 2;
    } else {
      out.push_back(trimmed[i]);
      ++i;
    }
  }
  return out;
}

bool is_valid_persistent_python_id(std::string_view id) {
  if (id.empty()) return false;
  if (!is_ascii_lower_or_digit(id.front()) || !is_ascii_lower_or_digit(id.back())) return false;
  if (id.find("--") != std::string_view::npos) return false;
  for (char c : id) {
    if (!is_ascii_lower_or_digit(c) && c != '-') return false;
  }
  return true;
}

std::expected<PythonScriptRuntimeEnvironment, std::string> python_script_runtime_environment(
    const base::Environment& vars, std::string_view runtime_id) {
  if (!is_valid_persistent_python_id(runtime_id)) {
    return std::unexpected("invalid python runtime id: " + std::string(runtime_id));
  }
  const auto dirs = persistent_python_tool_directories(vars);
  PythonScriptRuntimeEnvironment env;
  env.runtime_id = std::string(runtime_id);
  env.runtime_dir = dirs.envs_dir.parent_path() / "runtimes" / env.runtime_id;
  env.venv_dir = env.runtime_dir / ".venv";
  env.bin_dir = env.runtime_dir / "bin";
  env.manifest_path = env.runtime_dir / kOwnerManifestName;
  return env;
}

// ---- Validation -----------------------------------------------------------------------

namespace {

// Not blank, no control character: else "invalid {label}: {quoted value}".
std::expected<void, std::string> validate_owner_text_field(std::string_view label, std::string_view value) {
  if (base::trim(value).empty() || has_control_character(value)) return std::unexpected(invalid(label, value));
  return {};
}

// A plain file name of ASCII letters, digits, ".", "_" and "-".
std::expected<void, std::string> validate_owner_entry_name(std::string_view label, std::string_view value) {
  bool ok = !value.empty() && base::trim(value) == value && value != "." && value != ".." &&
            value.find_first_of("/\\") == std::string_view::npos && !stdfs::path(value).is_absolute() &&
            !has_control_character(value);
  for (char c : value) {
    const bool allowed =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
    ok = ok && allowed;
  }
  if (!ok) return std::unexpected(invalid(label, value));
  return {};
}

// The canonical source root.
std::expected<stdfs::path, std::string> validate_owner_source_root(base::FileSystem& fs,
                                                                   const PythonRuntimeOwnerHint& owner) {
  if (auto field = validate_owner_text_field("owner source root", owner.source_root); !field) {
    return std::unexpected(field.error());
  }
  const stdfs::path root(owner.source_root);
  if (!root.is_absolute()) return std::unexpected("owner source root must be absolute: " + owner.source_root);
  auto canonical = fs.canonical(root);
  if (!canonical) {
    return std::unexpected("failed to resolve owner source root " + root.string() + ": " + canonical.error().message);
  }
  return std::move(*canonical);
}

// The script path's own text: not blank, no control character, relative.
std::expected<void, std::string> check_script_path(const PythonRuntimeOwnerScriptHint& script) {
  if (auto field = validate_owner_text_field("script path", script.path); !field) return std::unexpected(field.error());
  if (stdfs::path(script.path).is_absolute()) return std::unexpected("script path must be relative: " + script.path);
  return {};
}

// The canonical script file under `root`, the canonical source root; the
// script path's text is already checked.
std::expected<stdfs::path, std::string> canonical_script_target(base::FileSystem& fs,
                                                                const PythonRuntimeOwnerHint& owner,
                                                                const PythonRuntimeOwnerScriptHint& script,
                                                                const stdfs::path& root) {
  auto target = fs.canonical(root / script.path);
  if (!target) {
    return std::unexpected("failed to resolve script target " + script.path + " under " + owner.source_root + ": " +
                           target.error().message);
  }
  if (!lies_within(*target, root)) {
    return std::unexpected("script target escapes owner source root: " + target->string());
  }
  return std::move(*target);
}

}  // namespace

std::expected<stdfs::path, std::string> validate_owner_script_target(base::FileSystem& fs,
                                                                     const PythonRuntimeOwnerHint& owner,
                                                                     const PythonRuntimeOwnerScriptHint& script) {
  if (auto path = check_script_path(script); !path) return std::unexpected(path.error());
  auto root = validate_owner_source_root(fs, owner);
  if (!root) return std::unexpected(root.error());
  return canonical_script_target(fs, owner, script, *root);
}

namespace {

// How a manifest value takes a script whose file does not exist.
enum class MissingScript {
  kFails,    // the owner is invalid, as a materialisation needs
  kInPlace,  // the script counts where it would be: the canonical source
             // root joined with its path
};

// The script's canonical target under the canonical source root `root`;
// with kInPlace a missing file (and nothing else that fails) gives the
// target in place.
std::expected<stdfs::path, std::string> script_target(base::FileSystem& fs, const PythonRuntimeOwnerHint& owner,
                                                      const PythonRuntimeOwnerScriptHint& script,
                                                      const stdfs::path& root, MissingScript missing) {
  if (auto path = check_script_path(script); !path) return std::unexpected(path.error());
  auto target = canonical_script_target(fs, owner, script, root);
  if (target || missing == MissingScript::kFails) return target;
  const stdfs::path joined = root / script.path;
  // Missing as std::filesystem counts it: nothing there, or a step that is
  // no directory.
  auto entry = fs.lstat(joined);
  if (entry || (entry.error().code != ENOENT && entry.error().code != ENOTDIR)) return target;
  stdfs::path in_place = joined.lexically_normal();
  if (!lies_within(in_place, root)) return target;
  return in_place;
}

// An owner as checked once: each of its paths canonicalised once, for the
// checks and the manifest value alike.
struct ResolvedOwner {
  stdfs::path source_root;
  std::vector<stdfs::path> script_targets;  // one per script, in order
};

// The whole owner, first error wins (id, source, source root, tools,
// scripts).
std::expected<ResolvedOwner, std::string> resolve_owner(base::FileSystem& fs, const PythonRuntimeOwnerHint& owner,
                                                        MissingScript missing) {
  if (!is_valid_persistent_python_id(sanitize_python_owner_id(owner.id))) {
    return std::unexpected("invalid python runtime owner id: " + owner.id);
  }
  if (auto source = validate_owner_text_field("owner source", owner.source); !source) {
    return std::unexpected(source.error());
  }
  auto root = validate_owner_source_root(fs, owner);
  if (!root) return std::unexpected(root.error());
  for (const auto& tool : owner.tools) {
    if (auto name = validate_owner_entry_name("tool executable", tool.name); !name) {
      return std::unexpected(name.error());
    }
    if (tool.module.empty() || base::trim(tool.module) != tool.module || has_control_character(tool.module) ||
        has_white_space(tool.module)) {
      return std::unexpected("invalid tool package/module: " + base::debug_quoted_chars(tool.module));
    }
  }
  ResolvedOwner resolved{std::move(*root), {}};
  resolved.script_targets.reserve(owner.scripts.size());
  for (const auto& script : owner.scripts) {
    if (auto name = validate_owner_entry_name("script name", script.name); !name) {
      return std::unexpected(name.error());
    }
    auto target = script_target(fs, owner, script, resolved.source_root, missing);
    if (!target) return std::unexpected(target.error());
    resolved.script_targets.push_back(std::move(*target));
    for (const auto& requirement : script.requirements) {
      if (base::trim(requirement).empty() || base::trim(requirement) != requirement ||
          has_control_character(requirement)) {
        return std::unexpected("invalid script requirement: " + base::debug_quoted_chars(requirement));
      }
    }
  }
  return resolved;
}

}  // namespace

std::expected<void, std::string> validate_python_runtime_owner(base::FileSystem& fs,
                                                               const PythonRuntimeOwnerHint& owner) {
  if (auto resolved = resolve_owner(fs, owner, MissingScript::kFails); !resolved) {
    return std::unexpected(resolved.error());
  }
  return {};
}

// ---- Manifest ---------------------------------------------------------------------------

std::vector<std::string> owner_runtime_packages(const PythonRuntimeOwnerHint& owner) {
  std::vector<std::string> out;
  auto add = [&out](const std::string& text) {
    if (std::find(out.begin(), out.end(), text) == out.end()) out.push_back(text);
  };
  for (const auto& tool : owner.tools) add(tool.module);
  for (const auto& script : owner.scripts) {
    for (const auto& requirement : script.requirements) add(requirement);
  }
  return out;
}

namespace {

// {"PYTHONIOENCODING": "utf-8", "PYTHONUTF8": "1"}
base::Json owner_entry_environment() { return base::Json{{"PYTHONIOENCODING", "utf-8"}, {"PYTHONUTF8", "1"}}; }

base::Json manifest_of(const PythonRuntimeOwnerHint& owner, const ResolvedOwner& resolved) {
  base::Json entries = base::Json::array();
  for (const auto& tool : owner.tools) {
    entries.push_back(base::Json{{"name", tool.name},
                                 {"kind", "module"},
                                 {"module", tool.module},
                                 {"requirements", base::Json::array({tool.module})},
                                 {"environment", owner_entry_environment()}});
  }
  for (std::size_t i = 0; i < owner.scripts.size(); ++i) {
    const auto& script = owner.scripts[i];
    entries.push_back(base::Json{{"name", script.name},
                                 {"kind", "script"},
                                 {"target", resolved.script_targets[i].string()},
                                 {"requirements", script.requirements},
                                 {"environment", owner_entry_environment()}});
  }
  base::Json manifest = base::Json::object();
  manifest["schemaVersion"] = 1;
  manifest["owner"] =
      base::Json{{"id", owner.id}, {"label", owner.label}, {"source", owner.source}, {"sourceRoot", owner.source_root}};
  manifest["runtime"] = base::Json{
      {"kind", "python-venv"}, {"venv", ".venv"}, {"python", (stdfs::path(".venv") / "bin" / "python").string()}};
  manifest["install"] = base::Json{{"requirements", owner_runtime_packages(owner)}};
  manifest["entries"] = std::move(entries);
  return manifest;
}

bool contract_match(base::FileSystem& fs, const PythonScriptRuntimeEnvironment& env,
                    const PythonRuntimeOwnerHint& owner, MissingScript missing) {
  auto stored = read_manifest(fs, env.manifest_path);
  if (!stored) return false;
  auto resolved = resolve_owner(fs, owner, missing);
  return resolved && *stored == manifest_of(owner, *resolved);
}

// Whether a stored manifest has "schemaVersion" 1 (an integer) and records
// the owner's packages in "install"."requirements".
bool requirements_recorded(const base::Json& stored, const PythonRuntimeOwnerHint& owner) {
  if (!stored.is_object()) return false;
  auto version = stored.find("schemaVersion");
  if (version == stored.end() || !version->is_number_integer() || *version != 1) return false;
  auto install = stored.find("install");
  if (install == stored.end() || !install->is_object()) return false;
  auto requirements = install->find("requirements");
  if (requirements == install->end() || !requirements->is_array()) return false;
  std::vector<std::string> recorded;
  for (const auto& item : *requirements) {
    if (item.is_string()) recorded.push_back(item.get<std::string>());
  }
  return recorded == owner_runtime_packages(owner);
}

}  // namespace

std::expected<base::Json, std::string> owner_manifest_value(base::FileSystem& fs, const PythonRuntimeOwnerHint& owner) {
  auto resolved = resolve_owner(fs, owner, MissingScript::kFails);
  if (!resolved) return std::unexpected(resolved.error());
  return manifest_of(owner, *resolved);
}

bool owner_manifest_contract_match(base::FileSystem& fs, const PythonScriptRuntimeEnvironment& env,
                                   const PythonRuntimeOwnerHint& owner) {
  return contract_match(fs, env, owner, MissingScript::kFails);
}

bool owner_manifest_contract_match_scripts_in_place(base::FileSystem& fs, const PythonScriptRuntimeEnvironment& env,
                                                    const PythonRuntimeOwnerHint& owner) {
  return contract_match(fs, env, owner, MissingScript::kInPlace);
}

bool owner_manifest_requirements_match(base::FileSystem& fs, const stdfs::path& manifest_path,
                                       const PythonRuntimeOwnerHint& owner) {
  auto stored = read_manifest(fs, manifest_path);
  return stored && requirements_recorded(*stored, owner);
}

bool owner_environment_in_place(base::FileSystem& fs, const base::Environment& vars,
                                const PythonScriptRuntimeEnvironment& env, const PythonRuntimeOwnerHint& owner) {
  // A size check: no memory to date.
  const PackageCheck how{RecordCheck::kSize, persistent_python_tool_directories(vars).uv_cache_dir};
  return venv_in_place(fs, env.venv_dir) &&
         packages_not_whole(fs, env.venv_dir, owner_runtime_packages(owner), how).empty();
}

// ---- Shims ------------------------------------------------------------------------------

namespace {

// The shim every link points at: the one in `exe_dir`, which must exist.
std::expected<stdfs::path, std::string> shim_source(base::FileSystem& fs, const std::optional<stdfs::path>& exe_dir) {
  if (!exe_dir) return std::unexpected("failed to locate Vantorel binary directory");
  stdfs::path source = *exe_dir / kPythonShimName;
  if (!exists(fs, source)) {
    return std::unexpected("missing Vantorel Python shim executable: " + source.string());
  }
  return source;
}

// Links `shim_path` to `source`. A link already pointing there is left
// alone (one lstat and one link read); anything else at the path but a
// directory is removed first. What is placed is always a link, so no mode
// is ever set.
std::expected<void, std::string> place_shim(base::FileSystem& fs, const stdfs::path& source,
                                            const stdfs::path& shim_path) {
  if (auto existing = fs.lstat(shim_path)) {
    if (existing->type == base::FileType::kSymlink) {
      if (auto current = fs.read_link(shim_path); current && *current == source) return {};
    }
    // A directory is never removed as if it were a shim.
    auto removed = existing->type == base::FileType::kDirectory
                       ? base::FsResult<void>(std::unexpected(base::FsError::from_errno(EISDIR)))
                       : fs.remove(shim_path);
    if (!removed) {
      return std::unexpected("failed to remove existing shim " + shim_path.string() + ": " + removed.error().message);
    }
  }
  if (auto linked = fs.symlink(source, shim_path); !linked) {
    return std::unexpected("failed to symlink Python shim " + source.string() + " to " + shim_path.string() + ": " +
                           linked.error().message);
  }
  return {};
}

}  // namespace

// ---- Materialisation ----------------------------------------------------------------------

std::expected<PythonScriptRuntimeEnvironment, std::string> materialize_python_runtime_owner(
    const OwnerMaterializeOptions& options, const PythonRuntimeOwnerHint& owner) {
  base::FileSystem& fs = options.machine.fs;
  // Every path of the owner is canonicalised here, once; the manifest value
  // below is built from these.
  auto resolved = resolve_owner(fs, owner, MissingScript::kFails);
  if (!resolved) return std::unexpected(resolved.error());
  auto env = python_script_runtime_environment(options.machine.env, sanitize_python_owner_id(owner.id));
  if (!env) return std::unexpected(env.error());
  const auto dirs = persistent_python_tool_directories(options.machine.env);

  // The bin directory lies in the runtime directory, which is so made too.
  if (auto made = fs.create_dirs(env->bin_dir, 0777); !made) {
    return std::unexpected("failed to create owner bin dir " + env->bin_dir.string() + ": " + made.error().message);
  }
  if (auto made = fs.create_dirs(dirs.uv_cache_dir, 0777); !made) {
    return std::unexpected("failed to create owner uv cache dir " + dirs.uv_cache_dir.string() + ": " +
                           made.error().message);
  }

  // Two materialisations of one owner would otherwise both create the venv
  // and install into it at once. Each call opens its own descriptor, so the
  // lock orders threads as well as processes.
  const stdfs::path lock_path = env->runtime_dir / kOwnerLockName;
  auto lock = lock_unless_cancelled(fs, options.machine.clock, lock_path, options.cancel);
  if (!lock) return std::unexpected(lock.error());

  const stdfs::path interpreter = python_path_in_venv(env->venv_dir);
  const auto packages = owner_runtime_packages(owner);
  // A venv whose interpreter is gone (removed, or a link left dangling by
  // an upgrade of the system's Python) is made again and filled again; so
  // is one whose interpreter, asked where an install runs anyway, does not
  // answer as this venv's Python (a link to another program).
  // A check runs the environment anyway: its interpreter is asked too, so
  // that one which is another program is reported as such, not as a runner
  // that failed without a word. An interpreter that gave no answer this
  // time keeps everything and the call says why.
  bool have_interpreter = venv_in_place(fs, env->venv_dir);
  if (have_interpreter && (options.install || options.verify_contents)) {
    const InterpreterCheck asked =
        ask_venv_interpreter(options.machine, env->venv_dir, options.cancel, options.interpreter_timeout);
    if (asked.answer == InterpreterAnswer::kUnanswered) return std::unexpected(asked.why);
    if (asked.answer == InterpreterAnswer::kForeign) {
      if (!options.install) return std::unexpected(std::string(kOwnerDamaged) + ": " + asked.why);
      base::log::warn(kLogTarget, "owner-install:venv-remade",
                      {{"runtime_id", env->runtime_id}, {"reason", asked.why}});
      (void)fs.remove_all(env->venv_dir);
      have_interpreter = false;
    }
  }
  // The stored manifest, read once: what the install step asks of it and
  // what the manifest's rewrite is compared with. Nothing here writes it
  // before that comparison, and the lock keeps other materialisations out.
  // A manifest that is already the owner's records its packages, unparsed.
  const std::string manifest = base::dump_pretty(manifest_of(owner, *resolved));
  std::optional<std::string> stored_text;
  if (auto text = fs.read_file(env->manifest_path, kMaxManifestBytes)) stored_text = std::move(*text);
  bool requirements_match = stored_text && *stored_text == manifest;
  if (stored_text && !requirements_match) {
    auto stored = base::parse(*stored_text);
    requirements_match = stored && requirements_recorded(*stored, owner);
  }

  // The manifest says what was asked; the environment's contents say
  // whether it is still there. A package whose files are partly gone is
  // installed again over what is left of it: an installer that finds its
  // dist-info would otherwise take it as installed and do nothing.
  // Each file is compared with its RECORD line: by size alone, or by
  // content too where an install or a check runs anyway.
  const RecordCheck check = options.install || options.verify_contents ? RecordCheck::kHash : RecordCheck::kSize;
  const auto damaged =
      have_interpreter
          ? packages_not_whole(fs, env->venv_dir, packages, {check, dirs.uv_cache_dir, &options.machine.clock})
          : std::vector<DamagedDistribution>{};
  const bool need_install = !packages.empty() && (!requirements_match || !have_interpreter || !damaged.empty());
  if (!have_interpreter || need_install) {
    if (!options.install) {
      if (have_interpreter && requirements_match) {
        std::string text(kOwnerDamaged);
        for (std::size_t i = 0; i < damaged.size(); ++i) text += (i == 0 ? ": " : "; ") + damaged[i].text();
        return std::unexpected(std::move(text));
      }
      return std::unexpected(std::string(kOwnerNotInstalled));
    }
    // Asked again unless a base interpreter was found; the install's cancel
    // ends the question.
    const DetectedRuntimes runtimes =
        options.detect
            ? options.detect()
            : DetectedRuntimes::detect(options.machine.processes, base::infer_bin_dir(),
                                       runtime_detection::Take::kForBase, options.cancel ? &*options.cancel : nullptr);
    const auto base = base_interpreter(runtimes);
    if (!base) return std::unexpected(no_base_interpreter_text(runtimes));
    const auto uv = chosen_uv(runtimes);
    if (!uv) return std::unexpected(std::string(kNoUv));

    const UvCall call{options.machine.processes, uv->path,           env->runtime_dir,
                      dirs.uv_cache_dir,          options.uv_timeout, options.cancel};
    if (!have_interpreter) {
      auto made = call.run({"venv", env->venv_dir.string(), "--python", base->path, "--allow-existing", "--seed",
                            "--no-python-downloads"});
      if (!made) return std::unexpected(made.error());
    }
    if (need_install) {
      // Whatever the install was for, the packages are checked again after
      // it: "installed" is a claim about the files.
      auto installed = repair_packages(options.machine, call, env->venv_dir, damaged, packages,
                                       [&](const std::vector<DamagedDistribution>& reinstall) {
                                         return install_packages(options, *env, call, interpreter, packages, reinstall);
                                       });
      if (!installed) return std::unexpected(installed.error());
    }
    // uv ran: the interpreter must be there now.
    if (!exists(fs, interpreter)) {
      return std::unexpected("owner Python runtime missing interpreter: " + interpreter.string());
    }
  }

  if (auto written = write_if_changed_from(fs, env->manifest_path, manifest, stored_text); !written) {
    return std::unexpected(written.error());
  }

  std::vector<std::string_view> names;
  for (const auto& tool : owner.tools) names.push_back(tool.name);
  for (const auto& script : owner.scripts) names.push_back(script.name);
  if (names.empty()) return std::move(*env);
  auto source = shim_source(fs, options.exe_dir ? options.exe_dir : base::infer_bin_dir());
  if (!source) return std::unexpected(source.error());
  for (std::string_view name : names) {
    if (auto placed = place_shim(fs, *source, env->bin_dir / name); !placed) return std::unexpected(placed.error());
  }
  return std::move(*env);
}

}  // namespace vantorel::python
