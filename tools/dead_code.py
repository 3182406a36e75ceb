#!/usr/bin/env python3
"""dead_code.py BUILD_DIR LINK_LOG TRIPLE: the kit's functions that no deliverable can reach.

The linker's own section collection keeps every function of a PE image (the unwind tables,
.pdata and .xdata, or .eh_frame, point at each), so the walk is done here, over the objects each
deliverable's link loaded (the link log of "-t -t") and their relocations (objdump -r): from
every section of the deliverable's own objects and every data section of a loaded member
(static initialisers, vtables, tables of functions), through the symbols each section refers
to, to the sections defining them. A function of a kit library that no deliverable reaches is
dead. Functions expanded inline leave no section and are not seen.
"""
import os
import re
import shutil
import subprocess
import sys
from collections import defaultdict

UNWIND = re.compile(r"^\.(pdata|xdata|eh_frame)")
DELIVERABLE = re.compile(r"bin/(qzLauncher|QzWebHelper|Lorvex|Lorvex64|LorvexApp|Quellam|vxprotocal|"
                         r"qzLayoutView)\.(exe|dll)$")
LIBS_SKIPPED = re.compile(r"lib(kit_test|gtest|gmock|fennox|zelnik|stream_fake|drovane|fake_)")


def read_object(objdump, path, cache={}):
    """(sections, symbol -> section, section -> referenced names, external text symbols)."""
    if path in cache:
        return cache[path]
    out = subprocess.run([objdump, "-h", "-t", "-r", path], capture_output=True, text=True).stdout
    sections, defined, refs, texts = [], {}, defaultdict(set), []
    shared = set()  # sections the linker keeps one copy of (inline functions, templates)
    current = None
    for line in out.splitlines():
        m = re.match(r"^\s*(\d+) (\S+)\s+[0-9a-f]{8}\s", line)
        if m and int(m.group(1)) == len(sections):
            sections.append(m.group(2))
            continue
        if "LINK_ONCE" in line and sections and current is None:
            shared.add(sections[-1])
            continue
        m = re.match(r"^\[\s*\d+\]\(sec\s+(-?\d+)\)\(fl 0x\w+\)\(ty\s+(\w+)\)\(scl\s+(\d+)\) \(nx \d\) 0x\w+ (\S+)$", line)
        if m:
            sec, ty, scl, name = int(m.group(1)), m.group(2), int(m.group(3)), m.group(4)
            if sec >= 1 and sec <= len(sections):
                defined.setdefault(name, sections[sec - 1])
                if scl == 2 and ty == "20" and sections[sec - 1] not in shared:
                    texts.append(name)
            continue
        m = re.match(r"^RELOCATION RECORDS FOR \[(.+)\]:$", line)
        if m:
            current = m.group(1)
            continue
        m = re.match(r"^[0-9a-f]+ \S+\s+(\S+?)(?:[-+]0x[0-9a-f]+)?$", line)
        if m and current:
            refs[current].add(m.group(1))
    cache[path] = (sections, defined, refs, texts)
    return cache[path]


def main():
    build, log, triple = sys.argv[1:4]
    objdump, cxxfilt = triple + "-objdump", triple + "-c++filt"
    text = open(log, encoding="utf-8", errors="replace").read()
    # Every kit library's members are unpacked once, so that each member has a path to read.
    members_dir = os.path.join(build, "dead_code_members")
    shutil.rmtree(members_dir, ignore_errors=True)
    kit_texts = {}  # symbol -> (library, member)
    section_of = {}  # symbol -> (library, member, section)
    reached = set()  # (library, member, section) reached by at least one deliverable
    links = 0
    for step in re.split(r"^\[\d+/\d+\] ", text, flags=re.M):
        if not step.startswith("Linking") or not DELIVERABLE.search(step.splitlines()[0]):
            continue
        links += 1
        objects = []
        for line in step.splitlines():
            line = line.strip()
            m = re.match(r"^\((\S+\.a)\)(\S+)$", line)
            if m:
                lib = m.group(1)
                if lib.startswith("lib/") and not LIBS_SKIPPED.match(os.path.basename(lib)):
                    objects.append((lib, m.group(2)))
            elif line.endswith(".obj") and os.path.exists(os.path.join(build, line)):
                objects.append((None, line))
        # Paths of the members, unpacked from their archives.
        paths = {}
        for lib, member in objects:
            if lib is None:
                paths[(lib, member)] = os.path.join(build, member)
                continue
            where = os.path.join(members_dir, os.path.basename(lib))
            if not os.path.isdir(where):
                os.makedirs(where)
                subprocess.run(["ar", "x", os.path.abspath(os.path.join(build, lib))], cwd=where,
                               check=True)
            paths[(lib, member)] = os.path.join(where, member)
        where_defined = {}  # symbol -> (object, section)
        info = {}
        for key, path in paths.items():
            info[key] = read_object(objdump, path)
            for name, sec in info[key][1].items():
                if not sec.startswith(".text") or name not in where_defined:
                    where_defined.setdefault(name, (key, sec))
            if key[0] is not None:
                for name in info[key][3]:
                    kit_texts.setdefault(name, (os.path.basename(key[0]), key[1]))
                    section_of.setdefault(name, (os.path.basename(key[0]), key[1],
                                                 info[key][1][name]))
        todo = []
        for key in paths:
            sections = info[key][0]
            for sec in sections:
                if UNWIND.match(sec):
                    continue
                if key[0] is None or not sec.startswith(".text"):
                    todo.append((key, sec))
        seen = set(todo)
        while todo:
            key, sec = todo.pop()
            for name in info[key][2].get(sec, ()):
                if name in info[key][0]:
                    target = (key, name)  # a section of the same object
                elif name in where_defined:
                    target = where_defined[name]
                else:
                    continue
                if target not in seen and not UNWIND.match(target[1]):
                    seen.add(target)
                    todo.append(target)
        for (lib, member), sec in seen:
            if lib is not None:
                reached.add((os.path.basename(lib), member, sec))
    # Every member of every kit library, loaded by a deliverable or not.
    for lib in sorted(os.listdir(os.path.join(build, "lib"))):
        if not lib.endswith(".a") or lib.endswith(".dll.a") or LIBS_SKIPPED.match(lib):
            continue
        where = os.path.join(members_dir, lib)
        if not os.path.isdir(where):
            os.makedirs(where)
            subprocess.run(["ar", "x", os.path.abspath(os.path.join(build, "lib", lib))],
                           cwd=where, check=True)
        for member in sorted(os.listdir(where)):
            sections, defined, _, texts = read_object(objdump, os.path.join(where, member))
            for name in texts:
                kit_texts.setdefault(name, (lib, member))
                section_of.setdefault(name, (lib, member, defined[name]))
    dead = sorted(s for s in kit_texts if section_of.get(s) not in reached)
    names = subprocess.run([cxxfilt], input="\n".join(dead), capture_output=True,
                           text=True).stdout.splitlines() if dead else []
    for s, d in sorted(zip(dead, names), key=lambda x: (kit_texts[x[0]], x[1])):
        print("dead: %s  (%s(%s))" % (d, kit_texts[s][0], kit_texts[s][1]))
    print("%d deliverable links; %d functions defined in kit libraries; %d reached by no "
          "deliverable" % (links, len(kit_texts), len(dead)))


if __name__ == "__main__":
    main()
