#!/usr/bin/env python3
"""scripts/check_layers.py over small source trees and link graphs made here:
each case plants one fault (or none) and reads what the checks say."""
import os
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SCRIPT = os.path.join(ROOT, "scripts", "check_layers.py")

# folder -> library, lowest first.
LIBRARIES = [
    ("platform/win", "platform_win"),
    ("platform/d3d9", "platform_d3d9"),
    ("engine/servlib", "servlib"),
    ("engine/qvt/scene", "qvt_scene"),
    ("game/core", "game_core"),
    ("game/logic", "game_logic"),
]
FOLDER = {lib: folder for folder, lib in LIBRARIES}

# The sound tree: each library includes a header of each library it lists.
SOUND = {
    "platform_win": [],
    "platform_d3d9": ["platform_win"],
    "servlib": ["platform_win"],
    "qvt_scene": ["platform_d3d9", "servlib"],
    "game_core": ["servlib"],
    "game_logic": ["game_core", "servlib"],
}


def make_tree(root, links, includes, elsewhere):
    """Writes the module list, a CMakeLists.txt and a source per library (and,
    for a library in elsewhere, a second source in another folder that its
    CMakeLists.txt names from the root, with its own includes), an empty
    library graph in docs/ARCHITECTURE.md, and CMake's graphviz file of links;
    answers the graph's path."""
    with open(os.path.join(root, "CMakeLists.txt"), "w") as f:
        f.write("set(ULM_MODULE_DIRS\n" + "".join(f"  {folder}\n" for folder, _ in LIBRARIES) + ")\n")
    for folder, lib in LIBRARIES:
        os.makedirs(os.path.join(root, folder))
        sources = "a.cpp"
        if lib in elsewhere:
            other_folder, other_includes = elsewhere[lib]
            os.makedirs(os.path.join(root, other_folder))
            sources += f" ${{CMAKE_SOURCE_DIR}}/{other_folder}/b.cpp"
            with open(os.path.join(root, other_folder, "b.cpp"), "w") as f:
                for other in other_includes:
                    f.write(f'#include "{FOLDER[other]}/{other}.h"\n')
        with open(os.path.join(root, folder, "CMakeLists.txt"), "w") as f:
            f.write(f"ulm_library({lib} SOURCES {sources} DEPS {' '.join(links[lib])})\n")
        with open(os.path.join(root, folder, lib + ".h"), "w") as f:
            f.write("#pragma once\n")
        with open(os.path.join(root, folder, "a.cpp"), "w") as f:
            for other in includes[lib]:
                f.write(f'#include "{FOLDER[other]}/{other}.h"\n')
    os.makedirs(os.path.join(root, "docs"))
    with open(os.path.join(root, "docs", "ARCHITECTURE.md"), "w") as f:
        f.write("<!-- library graph: drawn by scripts/check-layers.sh --write-doc -->\n"
                "<!-- end of library graph -->\n")
    node = {lib: f"node{i}" for i, (_, lib) in enumerate(LIBRARIES)}
    dot = os.path.join(root, "ulm.dot")
    with open(dot, "w") as f:
        f.write('digraph "ulm" {\n')
        for _, lib in LIBRARIES:
            f.write(f'    "{node[lib]}" [ label = "{lib}", shape = octagon ];\n')
        for lib, deps in links.items():
            for d in deps:
                f.write(f'    "{node[lib]}" -> "{node[d]}" [ style = dotted ] // {lib} -> {d}\n')
        f.write("}\n")
    return dot


def run(links, includes, elsewhere=None):
    """The drawn graph is written first, so that only the planted fault speaks."""
    with tempfile.TemporaryDirectory() as root:
        dot = make_tree(root, links, includes, elsewhere or {})
        subprocess.run([sys.executable, SCRIPT, root, dot, "write"], capture_output=True, text=True)
        done = subprocess.run([sys.executable, SCRIPT, root, dot, "check"], capture_output=True, text=True)
        return done.returncode, done.stdout + done.stderr


def with_changes(base, **changes):
    out = {lib: list(v) for lib, v in base.items()}
    out.update({lib: list(v) for lib, v in changes.items()})
    return out


class CheckLayersTest(unittest.TestCase):
    def test_a_sound_tree_passes(self):
        code, text = run(SOUND, SOUND)
        self.assertEqual(code, 0, text)
        self.assertIn("6 libraries hold their layers", text)

    def test_sources_a_library_takes_from_another_folder_count(self):
        # game_logic lists platform_win only for its source in game/rules.
        links = with_changes(SOUND, game_logic=["game_core", "servlib", "platform_win"])
        code, text = run(links, SOUND, {"game_logic": ("game/rules", ["platform_win"])})
        self.assertEqual(code, 0, text)
        code, text = run(SOUND, SOUND, {"game_logic": ("game/rules", ["platform_win"])})
        self.assertNotEqual(code, 0, text)
        self.assertIn("check-layers: (a) game/rules/b.cpp includes platform/win/platform_win.h, "
                      "but game_logic does not list platform_win\n", text)

    def test_faults(self):
        cases = [
            ("an unused listed dependency",
             with_changes(SOUND, game_core=["servlib", "platform_win"]), SOUND,
             "(e) game_core lists platform_win, but none of its sources includes a header of it"),
            ("a missing dependency",
             SOUND, with_changes(SOUND, game_core=["servlib", "platform_win"]),
             "(a) game/core/a.cpp includes platform/win/platform_win.h, but game_core does not list platform_win"),
            ("a device in the logic's closure",
             with_changes(SOUND, game_logic=["game_core", "servlib", "platform_d3d9"]),
             with_changes(SOUND, game_logic=["game_core", "servlib", "platform_d3d9"]),
             "(c) the link closure of game_logic contains platform_d3d9"),
            ("a device below the utility library",
             with_changes(SOUND, servlib=["platform_win", "platform_d3d9"]),
             with_changes(SOUND, servlib=["platform_win", "platform_d3d9"]),
             "(c) the link closure of game_core contains platform_d3d9"),
            ("a scene library in the core's closure",
             with_changes(SOUND, game_core=["servlib", "qvt_scene"]),
             with_changes(SOUND, game_core=["servlib", "qvt_scene"]),
             "(c) the link closure of game_core contains qvt_scene"),
        ]
        for what, links, includes, expected in cases:
            with self.subTest(what):
                code, text = run(links, includes)
                self.assertNotEqual(code, 0, text)
                self.assertIn("check-layers: " + expected + "\n", text)


if __name__ == "__main__":
    unittest.main()
