#!/usr/bin/env python3
"""Checks the includes of src/ against two rules the compiler does not enforce.

1. No two files include each other, directly or through others. A file is taken with its
   header, as one unit ("tunnel/connector" is connector.h and connector.cpp), so a .cpp
   that includes a header whose .cpp includes the first one's header is a circle too.
2. No module includes one above it: a module reaches only the modules it links in
   CMakeLists.txt, and those they link. The module include roots enforce this where a
   module is a library of its own; this check holds also where it is not (the window on
   Windows links the whole program, main.cpp sees everything by design).

Usage: check_includes.py SOURCE_DIR. Prints every breach and exits 1 when there is one.
"""
import re
import sys
from pathlib import Path

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)


def module_links(cmake_text):
    """Each module and the modules it links directly, from dropvane_module(...) and the
    window's library."""
    links = {}
    for name, body in re.findall(r"dropvane_module\((\w+)(.*?)\)", cmake_text, re.DOTALL):
        uses = body.split("USES", 1)[1] if "USES" in body else ""
        links[name] = set(re.findall(r"dropvane_(\w+)", uses))
    gui = re.search(r"target_link_libraries\(dropvane_gui_objects\s+PUBLIC([^)]*)\)", cmake_text)
    if not gui:
        sys.exit("check_includes: the window's library is not in CMakeLists.txt")
    links["gui"] = set(re.findall(r"dropvane_(\w+)", gui.group(1)))
    return links


def reach(links):
    """What each module may include: itself, what it links, and what those reach."""
    reached = {}

    def visit(name, seen=()):
        if name in seen:
            sys.exit("check_includes: the modules of CMakeLists.txt link in a circle: " + " -> ".join(seen + (name,)))
        if name not in reached:
            below = {name}
            for used in links.get(name, ()):
                below |= visit(used, seen + (name,))
            reached[name] = below
        return reached[name]

    for name in links:
        visit(name)
    return reached


def unit_of(relative):
    return str(relative.with_suffix("")).replace("\\", "/")


def module_of(unit):
    return unit.split("/", 1)[0] if "/" in unit else unit  # "main" for main.cpp


def strongly_connected(graph):
    """Tarjan's components of the unit graph, each with more than one unit."""
    index, low, on_stack, stack, found = {}, {}, set(), [], []
    counter = [0]

    def connect(node):
        index[node] = low[node] = counter[0]
        counter[0] += 1
        stack.append(node)
        on_stack.add(node)
        for target in sorted(graph.get(node, ())):
            if target not in index:
                connect(target)
                low[node] = min(low[node], low[target])
            elif target in on_stack:
                low[node] = min(low[node], index[target])
        if low[node] == index[node]:
            component = []
            while True:
                member = stack.pop()
                on_stack.discard(member)
                component.append(member)
                if member == node:
                    break
            if len(component) > 1:
                found.append(sorted(component))

    sys.setrecursionlimit(10000)
    for node in sorted(graph):
        if node not in index:
            connect(node)
    return found


def main():
    root = Path(sys.argv[1] if len(sys.argv) > 1 else ".")
    src = root / "src"
    reached = reach(module_links((root / "CMakeLists.txt").read_text()))
    reached["main"] = set(reached) | {"main"}

    graph, breaches = {}, []
    files = sorted(p for p in src.rglob("*") if p.suffix in (".h", ".cpp"))
    if not files:
        sys.exit(f"check_includes: no sources under {src}")
    for path in files:
        unit = unit_of(path.relative_to(src))
        module = module_of(unit)
        if module not in reached:
            breaches.append(f"{path.relative_to(root)}: the folder {module}/ is no module of CMakeLists.txt")
            continue
        for included in INCLUDE.findall(path.read_text(encoding="utf-8")):
            if not (src / included).is_file():
                breaches.append(f"{path.relative_to(root)}: includes {included}, which is not under src/")
                continue
            target = unit_of(Path(included))
            if target != unit:
                graph.setdefault(unit, set()).add(target)
            if module_of(target) not in reached[module]:
                breaches.append(f"{path.relative_to(root)}: includes {included}, above its module {module}/")
    for circle in strongly_connected(graph):
        breaches.append("include each other: " + ", ".join(circle))

    for breach in breaches:
        print(breach)
    print(f"{len(files)} files, {sum(len(t) for t in graph.values())} includes between units: "
          + (f"{len(breaches)} breaches" if breaches else "no circle, none above its module"))
    return 1 if breaches else 0


if __name__ == "__main__":
    sys.exit(main())
