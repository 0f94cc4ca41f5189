#!/usr/bin/python3
"""Writes the size and SHA-256 of the shipped model files into models/catalog.json.

Usage: scripts/update-model-catalog.py [models-dir]
Every *.dat file in the folder gets an entry {"size", "sha256", "gen"}; the store folder
number "gen" of an existing entry is kept (new entries get 1). Entries of files that are
no longer present are dropped.
"""
import hashlib
import json
import pathlib
import sys


def sha256_of(path: pathlib.Path) -> str:
    digest = hashlib.sha256()
    with path.open("rb") as f:
        for chunk in iter(lambda: f.read(1 << 20), b""):
            digest.update(chunk)
    return digest.hexdigest()


def main() -> int:
    folder = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "models")
    catalog_path = folder / "catalog.json"
    old = json.loads(catalog_path.read_text()) if catalog_path.exists() else {}
    catalog = {}
    for path in sorted(folder.glob("*.dat")):
        gen = old.get(path.name, {}).get("gen", 1)
        catalog[path.name] = {"size": path.stat().st_size, "sha256": sha256_of(path), "gen": gen}
    catalog_path.write_text(json.dumps(catalog, indent=2) + "\n")
    print(f"{catalog_path}: {len(catalog)} entries")
    return 0


if __name__ == "__main__":
    sys.exit(main())
