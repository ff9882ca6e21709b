#pragma once
// What a virtual environment holds: the distributions installed in its
// site-packages (lib/python*/site-packages/<name>-<version>.dist-info) and
// whether each is still whole, judged against the RECORD its installer
// wrote. Every installer writes one: a CSV line per installed file, its
// path relative to site-packages, "sha256=" and the urlsafe Base64 of the
// content's digest without padding, and its size in bytes (both empty for
// the RECORD itself and for compiled files). A package whose files were
// removed, cut short or replaced does not import as installed, whatever its
// dist-info says, and an installer that finds the dist-info takes it as
// installed and does nothing: only a reinstall of that package mends it.
//
// Every path a RECORD gives is taken relative to site-packages and must stay
// inside the venv once normalised (console scripts are listed as
// "../../../bin/{name}"); a line that leads out of it makes its package
// damaged without anything outside being looked at. Each file, and the
// RECORD itself, is reached below the venv without following a symbolic
// link on the way or at its name, and only a regular file is ever opened.
//
// Everything here blocks on the caller's thread and reads only, but for
// the memory of a content check that is given a clock (verified_files.h).
// A size check costs one stat per listed file; a hash check reads each file
// whole, in blocks, and never more than the size its line gives, unless the
// memory vouches that it has not changed since it last matched.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/fs.h"

namespace vantorel::python {

// How closely an installed file is compared with its RECORD line.
enum class RecordCheck : std::uint8_t {
  // There, a regular file (not a link), of the size its line gives:
  // what a status may afford.
  kSize = 0,
  // Also its content's SHA-256 is the one its line gives: where a check or
  // an install runs anyway.
  kHash = 1,
};

// A distribution name as installers file it: ASCII lower case, each run of
// "-", "_" and "." one "_".
std::string normalized_distribution_name(std::string_view name);
// The package a requirement names ("pkg==1.2", "pkg[extra]>=1"), normalised;
// empty for one that names none by name (a URL, a path).
std::string requirement_name(std::string_view requirement);

// The fault of a requirement the venv holds no dist-info of.
inline constexpr std::string_view kNotInstalledFault = "not installed";

// One installed distribution that is not whole.
struct DamagedDistribution {
  std::string name;     // normalised
  std::string version;  // from the dist-info's name; empty when it gives none
  // The first file of the dist-info's RECORD that is not as its line says:
  // "{path}: missing", "{path}: {n} bytes where its RECORD says {m}",
  // "{path}: its content is not what its RECORD says", "{path}: not a
  // regular file" (a directory, a FIFO, a device: never opened), "{path}: leads
  // outside the venv", "{path}: a symbolic link where its RECORD lists a
  // file" or "{path}: lies behind a symbolic link"; "RECORD missing" for a
  // dist-info without a readable one; "not installed" for none at all.
  // Compiled files in __pycache__ are left out: the interpreter makes them
  // again.
  std::string fault;

  // What asks an installer for this distribution again: "name==version",
  // or the name alone without a version.
  std::string requirement() const;
  // "{name} {version}: {fault}" (the version left out when empty).
  std::string text() const;

  bool operator==(const DamagedDistribution&) const = default;
};

// How a check of a venv's packages looks at their files.
struct PackageCheck {
  RecordCheck check = RecordCheck::kSize;
  // uv's cache directory the venv's packages were installed from. In uv's
  // symlink link mode every installed file is a symbolic link into it: a
  // link at a RECORD path that leads to a regular file below this directory
  // (no other link on the way) is judged by that file; any other link is
  // damage. None, or a relative path: every link is damage.
  std::optional<std::filesystem::path> uv_cache;
  // The clock that dates the memory of a content check (verified_files.h):
  // only the files whose signature changed since the venv's memory last saw
  // them match are hashed, and what was verified is remembered. Every road
  // of the runtime gives one; without one every file is hashed and the
  // memory left alone.
  const base::Clock* remember = nullptr;
};

// Whether packages of the venv are whole: the one check every road asks
// (status, preparation, repair, OCR, every install). With `named`, the
// requirements it lists (by the name each gives; one that names no package
// by name is not judged) that the venv does not hold whole: none of its
// dist-infos of that name is (a missing one's fault is "not installed").
// Without, every distribution of the venv's site-packages that is not whole,
// by name (a name with a whole dist-info beside a broken one counts as
// whole). Only their RECORDs and the files they list are read.
std::vector<DamagedDistribution> packages_not_whole(base::FileSystem& fs, const std::filesystem::path& venv,
                                                    const std::optional<std::vector<std::string>>& named,
                                                    const PackageCheck& how);

}  // namespace vantorel::python
