#!/usr/bin/env python3
"""check_circles.py SOURCE_DIR TARGET_GRAPH [--print]

Fails when a part of the kit calls up into what uses it:
- an include circle: units whose #include lines lead back to themselves. A forward declaration
  of a project class ("class ZuPlayer;") counts as an include of the header that defines the
  class: it stands in for that include, and the file still depends on that unit's class. A
  unit is a header
  and its .cpp, in one folder; a .cpp without a header of its own is the rest of the unit
  whose header it includes and whose class's members it defines (zip_extract.cpp goes with
  zip_file.h) or, failing that, whose name begins its own (lorvex_app_main.cpp goes with
  lorvex_app.h), else a unit of its own (an entry point, say);
- a link ring: libraries whose target_link_libraries lead back to themselves;
- a unit split across libraries: its .cpp files built into two different libraries.

TARGET_GRAPH is written by CMake when a tree is configured (kit_write_target_graph in
cmake/KitTargets.cmake). --print prints both graphs instead of checking them.
"""
import os
import re
import sys
from collections import defaultdict

# The deliverables' sources; tests, tools and stand-ins may reach across freely.
SOURCE_FOLDERS = ["launcher", "repair_tool", "player_framework", "player_client", "live_player",
                  "video_player", "protocol_plugin", "web_view"]
SOURCE_EXTS = (".h", ".hpp", ".cpp", ".c", ".h.in")
# Knots known and left for a change of their own: a circle whose units are all among these is
# reported, not failed, so that the check still catches every other one.
KNOWN_KNOTS = [
    # The backup steps and the version file share backup.h both ways.
    {"launcher/core/backup", "launcher/core/backup_replace", "launcher/core/backup_restore",
     "launcher/core/parking_folder", "launcher/core/version_file"},
]
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
# A member defined at namespace level ("void PlayerApp::WriteFrame(", "PlayerApp::PlayerApp(").
MEMBER_DEFINITION = re.compile(r'^(?:[\w:<>,*&]+\s+)*[*&]?(\w+)::~?\w+\s*\(')
CLASS_DEFINITION = re.compile(r'^\s*(?:class|struct)\s+(\w+)\s*(?:final\s*)?[:{]')
# A forward declaration on a line of its own ("class LorvexIPC;", "struct SessionFields;").
FORWARD_DECLARATION = re.compile(r'^\s*(?:class|struct)\s+(\w+)\s*;')


def stem_of(name):
    for ext in (".h.in",) + SOURCE_EXTS:
        if name.endswith(ext):
            return name[: -len(ext)]
    return None


def list_sources(root):
    files = []
    for folder in SOURCE_FOLDERS:
        for dirpath, _, names in os.walk(os.path.join(root, folder)):
            for name in names:
                if stem_of(name) is not None:
                    files.append(os.path.relpath(os.path.join(dirpath, name), root))
    return sorted(files)


def read_lines(root, path):
    with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
        return f.read().splitlines()


def includes_of(root, path):
    return [m.group(1) for m in map(INCLUDE.match, read_lines(root, path)) if m]


def matches(regex, root, path):
    return {m.group(1) for m in map(regex.match, read_lines(root, path)) if m}


def nearest(includer, candidates):
    """The candidate sharing the longest folder path with the includer."""
    def shared(c):
        a, b = os.path.dirname(includer).split("/"), os.path.dirname(c).split("/")
        n = 0
        while n < min(len(a), len(b)) and a[n] == b[n]:
            n += 1
        return n

    return max(candidates, key=lambda c: (shared(c), c))


def resolver(files):
    by_suffix = defaultdict(list)
    for f in files:
        parts = f.split("/")
        for i in range(len(parts)):
            by_suffix["/".join(parts[i:])].append(f)
    known = set(files)

    def resolve(includer, name):
        here = os.path.normpath(os.path.join(os.path.dirname(includer), name))
        if here in known:
            return here
        candidates = [c for c in by_suffix.get(os.path.normpath(name), []) if c.endswith(".h")
                      or c.endswith(".hpp") or c.endswith(".h.in")]
        if not candidates:
            return None  # a system, outside or generated header
        return nearest(includer, candidates)

    return resolve


def forward_declared(root, files):
    """file -> the project headers defining the classes it declares forward.

    A class declared forward but defined nowhere in a project header (a nested helper defined
    in its .cpp, an outside library's type) gives no edge."""
    defined_in = defaultdict(list)
    for f in files:
        if not f.endswith(".cpp") and not f.endswith(".c"):
            for name in matches(CLASS_DEFINITION, root, f):
                defined_in[name].append(f)
    result = {}
    for f in files:
        headers = [nearest(f, defined_in[name]) for name in
                   sorted(matches(FORWARD_DECLARATION, root, f)) if defined_in.get(name)]
        result[f] = [h for h in headers if h != f]
    return result


def units_of(root, files, resolve):
    """file -> unit name, and file -> resolved includes."""
    includes = {f: [r for r in (resolve(f, i) for i in includes_of(root, f)) if r] for f in files}
    unit = {}
    headers = set()
    for f in files:
        if not f.endswith(".cpp") and not f.endswith(".c"):
            unit[f] = os.path.join(os.path.dirname(f), stem_of(os.path.basename(f)))
            headers.add(unit[f])
    for f in files:
        if f in unit:
            continue
        stem = stem_of(os.path.basename(f))
        own = os.path.join(os.path.dirname(f), stem)
        if own in headers:
            unit[f] = own
            continue
        # The included header that defines the class whose members this file defines.
        defined = matches(MEMBER_DEFINITION, root, f)
        owner = next((h for h in includes[f] if h in unit and
                      matches(CLASS_DEFINITION, root, h) & defined), None)
        if owner:
            unit[f] = unit[owner]
            continue
        # The included header whose name is the longest start of this file's name.
        best = None
        for h in includes[f]:
            hs = stem_of(os.path.basename(h))
            if h in unit and (stem == hs or stem.startswith(hs + "_")):
                if best is None or len(hs) > len(stem_of(os.path.basename(best))):
                    best = h
        unit[f] = unit[best] if best else own
    return unit, includes


def strongly_connected(nodes, edges):
    """Tarjan; the components of more than one node."""
    index, low, on_stack, stack, result = {}, {}, set(), [], []
    counter = [0]
    sys.setrecursionlimit(100000)

    def visit(v):
        index[v] = low[v] = counter[0]
        counter[0] += 1
        stack.append(v)
        on_stack.add(v)
        for w in sorted(edges.get(v, ())):
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on_stack:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            component = []
            while True:
                w = stack.pop()
                on_stack.discard(w)
                component.append(w)
                if w == v:
                    break
            if len(component) > 1:
                result.append(sorted(component))

    for v in sorted(nodes):
        if v not in index:
            visit(v)
    return result


def read_target_graph(path):
    targets, links, sources = {}, defaultdict(set), defaultdict(set)
    with open(path, encoding="utf-8") as f:
        for line in f:
            parts = line.rstrip("\n").split("\t")
            if parts[0] == "target" and len(parts) == 4:
                targets[parts[1]] = (parts[2], parts[3])
            elif parts[0] == "link" and len(parts) == 3:
                links[parts[1]].add(parts[2])
            elif parts[0] == "source" and len(parts) == 3:
                sources[parts[1]].add(parts[2])
    links = {t: {d for d in deps if d in targets and d != t} for t, deps in links.items()}
    return targets, links, sources


def main(argv):
    if len(argv) < 3:
        print(__doc__)
        return 2
    root, graph_path = os.path.abspath(argv[1]), argv[2]
    show = "--print" in argv[3:]
    problems = []

    files = list_sources(root)
    resolve = resolver(files)
    unit, includes = units_of(root, files, resolve)
    # Forward declarations join the include edges once the units are known (a unit is still
    # made of what its files include).
    forward = {}
    for f, headers in forward_declared(root, files).items():
        forward[f] = [h for h in headers if h not in includes[f]]
        includes[f] += forward[f]
    unit_edges = defaultdict(set)
    for f, incs in includes.items():
        for h in incs:
            if unit[h] != unit[f]:
                unit_edges[unit[f]].add(unit[h])
    units = set(unit.values())
    if not files or not any(unit_edges.values()):
        problems.append("no sources or no includes found under %s" % root)

    notes = []
    for component in strongly_connected(units, unit_edges):
        members = set(component)
        lines = ["%s -> %s%s" % (f, h, " (forward declaration)" if h in forward[f] else "")
                 for f in files if unit[f] in members
                 for h in includes[f] if unit[h] in members and unit[h] != unit[f]]
        known = any(members <= knot for knot in KNOWN_KNOTS)
        text = "include circle among %s:\n    %s" % (", ".join(component), "\n    ".join(lines))
        (notes if known else problems).append(text)

    targets, links, sources = read_target_graph(graph_path)
    if not targets:
        problems.append("no targets in %s" % graph_path)
    for ring in strongly_connected(set(targets), links):
        members = set(ring)
        lines = ["%s -> %s" % (t, d) for t in ring for d in sorted(links.get(t, ()))
                 if d in members]
        problems.append("link ring among %s:\n    %s" % (", ".join(ring), "\n    ".join(lines)))

    # Which library builds each unit's .cpp files (the deliverables' own libraries only).
    libraries_of_unit = defaultdict(set)
    for t, (kind, source_dir) in targets.items():
        rel_dir = os.path.relpath(source_dir, root)
        if kind not in ("STATIC_LIBRARY", "SHARED_LIBRARY", "OBJECT_LIBRARY"):
            continue
        if rel_dir.split("/")[0] not in SOURCE_FOLDERS:
            continue
        for s in sources.get(t, ()):
            rel = os.path.relpath(s if os.path.isabs(s) else os.path.join(source_dir, s), root)
            if rel in unit and (rel.endswith(".cpp") or rel.endswith(".c")):
                libraries_of_unit[unit[rel]].add(t)
    for u in sorted(libraries_of_unit):
        if len(libraries_of_unit[u]) > 1:
            problems.append("%s is built into more than one library: %s" %
                            (u, ", ".join(sorted(libraries_of_unit[u]))))

    if show:
        for u in sorted(unit_edges):
            for d in sorted(unit_edges[u]):
                print("include %s -> %s" % (u, d))
        for t in sorted(links):
            for d in sorted(links[t]):
                print("link %s -> %s" % (t, d))
    print("%d files in %d units, %d include edges; %d targets, %d link edges" %
          (len(files), len(units), sum(len(v) for v in unit_edges.values()), len(targets),
           sum(len(v) for v in links.values())))
    for n in notes:
        print("known: " + n)
    for p in problems:
        print("FAIL: " + p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
