#pragma once
// Which uv cache a uv run uses, and how a repair runs uv.
//
// Every uv run for a managed place (a preparation, its repair, every
// install road of the process tools, in every server) is given the one
// cache managed_uv_cache_dir names, so that the links uv makes into it in
// one server are the links a check in another server judges. Where a run
// is given none, uv falls back to its own default cache (uv_cache_in_use
// says which), and its links are judged against that.
//
// A repair installs damaged packages again without the cache: the files in
// place are uv's links into the shared cache, which other venvs link to as
// well (a clean of the shared cache would take those files from under
// them, and waits for every other uv process holding it). Copies from a
// cache of the run's own leave the shared one as it is.
//
// Pure functions of their arguments; nothing here touches the disk.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/environment.h"
#include "python/context.h"

namespace vantorel::python {

// The uv cache of every uv run of the runtime: UV_CACHE_DIR of the
// runtime's environment `env` when set and not empty, else uv-cache in the
// per-user directory; nothing without either (the caller names its own).
std::optional<std::filesystem::path> runtime_uv_cache_dir(const base::Environment& env);

// The cache of the managed place `dir`: runtime_uv_cache_dir, else
// .vantorel/uv-cache in `dir`.
std::filesystem::path managed_uv_cache_dir(const std::filesystem::path& dir, const base::Environment& env);

// The cache a uv run with `args` and the environment `env` (what the child
// sees) uses, as uv chooses it: --cache-dir, else UV_CACHE_DIR, else uv's
// default ($XDG_CACHE_HOME/uv, else $HOME/.cache/uv); nothing under
// --no-cache or UV_NO_CACHE (a temporary one then), or without a home.
std::optional<std::filesystem::path> uv_cache_in_use(const std::vector<std::string>& args,
                                                     const base::Environment& env);

// `base` with the pairs of `env` set on top (a later pair of one name wins):
// what a child started with `env` over `base` sees.
base::Environment overlaid(const base::Environment& base, const EnvList& env);

// The variables a repair's uv run is given after every other: no shared
// cache (a temporary one of its own) and copies, not links into it.
EnvList repair_uv_environment();

}  // namespace vantorel::python
