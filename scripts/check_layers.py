#!/usr/bin/env python3
"""The layer checks of scripts/check-layers.sh over a source root and the link
graph CMake wrote for it (cmake --graphviz):
 (a) a library includes headers only of itself and the libraries it lists;
 (b) only the backend targets link SDL2, OpenGL or OpenAL, and no library but
     a backend links a backend (the program and tests do);
 (c) servlib's link closure holds no window library, and the closures of the
     low libraries hold no ui, render, scene or sound library, nor a device
     (for game_core and game_logic), nor (for the 3D kernel) the engine's input
     libraries;
 (d) the library graph drawn in docs/ARCHITECTURE.md is the one CMake has;
 (e) a library lists only libraries whose headers its sources include.
   check_layers.py ROOT DOT [check|write]"""
import os, re, sys
root, dot = sys.argv[1], sys.argv[2]
mode = sys.argv[3] if len(sys.argv) > 3 else "check"

# The backend targets: the only libraries that may link SDL2, OpenGL or OpenAL.
BACKENDS = {"platform_window_sdl", "platform_d3d9_gl", "sound_openal", "platform_dsound_sdl"}
NATIVE = re.compile(r"SDL2|OpenGL|(^|[/:])GL($|\b)|libGL|openal", re.I)
# Closures that must stay free of some folders' libraries.
UI_RENDER_SCENE_SOUND = ["engine/ui", "engine/hw3d", "engine/qvt/render", "engine/qvt/scene",
                         "engine/gui", "engine/qvt/frames", "engine/sound"]
# The device stand-ins: the null and OpenGL Direct3D devices, the sound output.
DEVICES = ["platform/d3d9", "platform/d3d9_gl", "platform/dsound"]
CLOSURE_RULES = [
    (["engine/servlib"], ["platform/window"] + UI_RENDER_SCENE_SOUND + DEVICES),
    (["engine/zv", "engine/qvt/kernel", "engine/fileadv", "engine/lang", "game/core", "game/logic"],
     UI_RENDER_SCENE_SOUND),
    (["game/core", "game/logic"], DEVICES),
    (["engine/qvt/kernel"], ["engine/input", "engine/hw3d", "engine/qvt/input"]),
]

# Libraries and their folders, from the module list and each folder's ulm_library.
top = open(os.path.join(root, "CMakeLists.txt")).read()
dirs = re.search(r"set\(ULM_MODULE_DIRS(.*?)\)", top, re.S).group(1).split()
# A library may also build sources of other folders it names from the root
# (game/location takes game/atoms): those folders are its own too.
folder_of, lib_of, extra_folders = {}, {}, {}
for d in dirs:
    path = os.path.join(root, d, "CMakeLists.txt")
    if not os.path.exists(path):
        continue
    text = open(path).read()
    for name in re.findall(r"ulm_library\(\s*([A-Za-z0-9_]+)", text):
        folder_of[name] = d
        lib_of[d] = name
        extra_folders[name] = sorted({os.path.dirname(src) for src in
                                      re.findall(r"\$\{CMAKE_SOURCE_DIR\}/([A-Za-z0-9_/]+\.cpp)", text)} - {d})
order = [lib_of[d] for d in dirs if d in lib_of]

# The link graph.
labels, edges = {}, {}
for line in open(dot):
    m = re.match(r'\s*"(node\d+)" \[ label = "([^"]*)"', line)
    if m:
        labels[m.group(1)] = m.group(2).replace("\\n", "")
        continue
    m = re.match(r'\s*"(node\d+)" -> "(node\d+)"', line)
    if m:
        edges.setdefault(m.group(1), set()).add(m.group(2))
deps = {}
for a, bs in edges.items():
    deps.setdefault(labels[a], set()).update(labels[b] for b in bs)

def closure(t):
    seen, todo = set(), [t]
    while todo:
        for d in deps.get(todo.pop(), ()):
            if d not in seen:
                seen.add(d)
                todo.append(d)
    return seen

failures = []

# (a) includes of another library's headers need that library listed.
def folders(name):
    return [folder_of[name]] + extra_folders.get(name, [])
owners = sorted(((f.rstrip("/") + "/", n) for n in folder_of for f in folders(name=n)), key=lambda p: -len(p[0]))
def owner(path):
    for prefix, name in owners:
        if path.startswith(prefix):
            return name
    return None
include = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
included = {}  # library -> the libraries whose headers its sources include
for name in folder_of:
    included[name] = set()
    for base, _, files in (w for folder in folders(name) for w in os.walk(os.path.join(root, folder))):
        for f in files:
            if not f.endswith((".h", ".cpp")):
                continue
            path = os.path.join(base, f)
            rel = os.path.relpath(path, root)
            if owner(rel) != name or f == "main.cpp":
                continue  # a library of its own, or a program's entry
            for inc in include.findall(open(path, encoding="utf-8", errors="replace").read()):
                other = owner(inc)
                if other and other != name:
                    included[name].add(other)
                    if other not in deps.get(name, ()):
                        failures.append(f"(a) {rel} includes {inc}, but {name} does not list {other}")

# (e) a listed library of ours whose headers no source includes is a link
# wider than the code.
for name in folder_of:
    for d in sorted(deps.get(name, ())):
        if d in folder_of and d not in included[name]:
            failures.append(f"(e) {name} lists {d}, but none of its sources includes a header of it")

# (b) native libraries and backends.
for name in folder_of:
    if name in BACKENDS:
        continue
    for d in sorted(deps.get(name, ())):
        if NATIVE.search(d):
            failures.append(f"(b) {name} links {d}; only the backends {sorted(BACKENDS)} may")
    for b in sorted(closure(name) & BACKENDS):
        failures.append(f"(b) {name} links the backend {b}; only the program and tests may")

# (c) closures.
for sources, banned in CLOSURE_RULES:
    for s in sources:
        if s not in lib_of:
            continue
        reach = closure(lib_of[s])
        for b in banned:
            if b in lib_of and lib_of[b] in reach:
                failures.append(f"(c) the link closure of {lib_of[s]} contains {lib_of[b]}")

# Lowest first: a library is listed after every library it links.
position = {n: i for i, n in enumerate(order)}
for name in order:
    for d in deps.get(name, ()):
        if d in position and position[d] > position[name]:
            failures.append(f"order: {folder_of[name]} is listed before {folder_of[d]}, which it links")

# (d) the drawn graph: each library, lowest first, with what it links directly
# (our libraries in layer order, then the packages).
BEGIN = "<!-- library graph: drawn by scripts/check-layers.sh --write-doc -->"
END = "<!-- end of library graph -->"
def package(label):
    if label.startswith("/") or label == "Threads::Threads":
        return None  # a package's file, or the thread library every target has
    return label.split("::", 1)[1] if label.startswith("PkgConfig::") else label
width = max(len(n) for n in order)
lines = []
for name in order:
    ours = [d for d in order if d in deps.get(name, ())]
    packages = sorted({p for d in deps.get(name, ()) if d not in position and (p := package(d))})
    links = ", ".join(ours + packages) or "-"
    lines.append(f"{name.ljust(width)}  -> {links}")
drawn = BEGIN + "\n```\n" + "\n".join(lines) + "\n```\n" + END
doc_path = os.path.join(root, "docs", "ARCHITECTURE.md")
doc = open(doc_path, encoding="utf-8").read()
if BEGIN not in doc or END not in doc:
    failures.append("(d) docs/ARCHITECTURE.md has no library graph section (its two marker lines)")
else:
    current = doc[doc.index(BEGIN):doc.index(END) + len(END)]
    if mode == "write":
        if current != drawn:
            open(doc_path, "w", encoding="utf-8").write(doc.replace(current, drawn))
            print("check-layers: redrew the library graph in docs/ARCHITECTURE.md")
    elif current != drawn:
        failures.append("(d) the library graph in docs/ARCHITECTURE.md is not the one CMake has: "
                        "run scripts/check-layers.sh --write-doc BUILD_DIR and commit the change")

for f in failures:
    print("check-layers: " + f)
if failures:
    sys.exit(1)
print(f"check-layers: {len(folder_of)} libraries hold their layers")
