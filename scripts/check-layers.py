#!/usr/bin/env python3
"""Fails when a source file includes a header of a layer above it or beside it.

The layers, from the bottom: framework/ (its units in the order below), the
plugins (each its own unit, none seeing another), then icons/ and config/,
then src/, which wires everything together. config/ also sees the
framework's command groups, whose manifests it gathers. Tests, benchmarks and fuzz
targets may include anything but a private header; nothing else includes
them. A private header (what the application handle shares) is for the
units named beside it.
"""
import pathlib
import re
import sys

FRAMEWORK = {
    "base": [],
    "acl": ["base"],
    "app": ["base", "acl"],
    "bridge": ["base", "acl", "app"],
    "scripts": ["base", "acl", "app"],
    "core": ["base", "acl", "app", "scripts"],
    "runtime": ["base", "acl", "app", "bridge", "scripts", "core"],
    "headless": ["base", "acl", "app"],
    "gtk": ["base", "acl", "app"],
}
PLUGIN_SEES = ["framework/base", "framework/acl", "framework/app"]
# Headers that only these units may include, whoever else could see their folder.
PRIVATE = {"framework/app/app_inner.hpp": {"framework/app", "framework/runtime"}}
TEST_ONLY = ("tests/", "bench/", "fuzz/")


def unit_of(path):
    parts = path.parts
    if parts[0] in ("framework", "plugins") and len(parts) > 2:
        return f"{parts[0]}/{parts[1]}"
    return parts[0]


def allowed(unit, plugins):
    if unit.startswith("framework/"):
        own = unit.split("/")[1]
        return {unit} | {f"framework/{u}" for u in FRAMEWORK.get(own, [])}
    if unit.startswith("plugins/"):
        return {unit, *PLUGIN_SEES}
    if unit == "icons":
        return {"icons", *PLUGIN_SEES}
    if unit == "config":
        return {"config", "icons", *PLUGIN_SEES, "framework/core", *plugins}
    if unit == "src":
        return {"src", "config", "icons", *plugins, *(f"framework/{u}" for u in FRAMEWORK)}
    return None  # tests, benchmarks, fuzz targets: anything


def main():
    root = pathlib.Path(__file__).resolve().parent.parent
    plugins = {f"plugins/{p.name}" for p in (root / "plugins").iterdir() if p.is_dir()}
    include = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
    bad = []
    for top in ("framework", "plugins", "config", "icons", "src", "tests", "bench", "fuzz"):
        for file in sorted((root / top).rglob("*")):
            if file.suffix not in (".cpp", ".hpp", ".h"):
                continue
            rel = file.relative_to(root)
            unit = unit_of(rel)
            ok = allowed(unit, plugins)
            for number, line in enumerate(file.read_text(errors="replace").splitlines(), 1):
                m = include.match(line)
                if not m:
                    continue
                target = pathlib.PurePosixPath(m.group(1))
                if len(target.parts) < 2:
                    continue  # a generated or local header
                owners = PRIVATE.get(m.group(1))
                if owners is not None and unit not in owners:
                    bad.append(f"{rel}:{number}: {unit} may not include the private {m.group(1)}")
                    continue
                if m.group(1).startswith(TEST_ONLY) and not str(rel).startswith(TEST_ONLY):
                    bad.append(f"{rel}:{number}: includes test code {m.group(1)}")
                    continue
                if ok is not None and unit_of(target) not in ok:
                    bad.append(f"{rel}:{number}: {unit} may not include {m.group(1)}")
    for line in bad:
        print(line)
    if bad:
        print(f"{len(bad)} include(s) point up or across the layers", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
