#!/usr/bin/env bash
# Installs what the build and the tests need on a Debian machine.
# Idempotent and quiet when everything is already there.
set -euo pipefail

packages=(
  # toolchain
  g++ cmake ninja-build pkg-config ccache clang libclang-rt-dev lld
  # test and benchmark frameworks
  libgtest-dev libgmock-dev libbenchmark-dev
  # maths libraries the geometry tests and benchmarks compare against
  libglm-dev libeigen3-dev
  # libraries the engine links
  zlib1g-dev libminizip-dev libpng-dev libsdl2-dev
  # OpenAL Soft: the sound library's back-end (its loopback device renders
  # the sound tests without real time)
  libopenal-dev
  # Ogg, Vorbis and Theora: the streamed music and movie tracks (the tests
  # also write their Ogg files with the encoders and decode them with
  # libvorbisfile and libtheoradec)
  libogg-dev libvorbis-dev libtheora-dev
  # HTTP(S) transfers of the browser stand-in
  libcurl4-openssl-dev
  # SHA-1 of the declarations digest, MD5's block function
  libmd-dev
  # an outside MD5 the digest benchmark compares against
  nettle-dev
  # Lua 5.1, linked as its C++ build (pkg-config lua5.1-c++)
  liblua5.1-0-dev
  # tools the tests use to make or check fixtures
  zip unzip xvfb python3
  # an outside zlib encoder for the packed-block tests
  pigz
  libxtst-dev
  # OpenGL through EGL without a window system (Mesa's llvmpipe): the GL
  # backend of the Direct3D stand-in and its picture tests
  libgl-dev libegl-dev libegl-mesa0 libgl1-mesa-dri
  python3-pil adwaita-icon-theme
  # an outside DXT decoder the decoder's tests and benchmark compare with
  libsquish-dev
  # FreeType: the faces of fonts installed from memory; the Debian fonts the
  # gui's font tests read and unknown faces map to
  libfreetype-dev fonts-dejavu-core fonts-liberation2
  # an OpenType font with CFF outlines (the gui's font tests load one)
  fonts-urw-base35
)

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

echo "install-deps: installing ${missing[*]}"
sudo_cmd=()
[[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
