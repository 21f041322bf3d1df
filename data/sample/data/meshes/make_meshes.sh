#!/usr/bin/env bash
# Makes the sample meshes with our own tool: `cms` from the build folder
# given (default build/ci).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../../../build/ci}
"$build/tools/cms/cms" build "$here/sample_crate.obj" "$here/sample_crate.cms"
