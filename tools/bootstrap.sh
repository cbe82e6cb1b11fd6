#!/usr/bin/env bash
# Sets a machine up and builds one preset (default: "default"): installs the Debian packages
# that are missing (as root; otherwise says which), configures and builds.
set -euo pipefail
preset="${1:-default}"
cd "$(dirname "$0")/.."

packages=(cmake make g++ libgtest-dev libgmock-dev libbenchmark-dev nlohmann-json3-dev
          libpugixml-dev libembree-dev libtbb-dev libcgal-dev
          libocct-data-exchange-dev libocct-modeling-algorithms-dev libocct-ocaf-dev
          libocct-visualization-dev
          libcli11-dev locales pkgconf
          # the volume mesher of kelfea import --solid (a library of its own, KELFeaCadMesher),
          # and its program, with which the tests and benchmarks make and read mesh files
          libgmsh-dev gmsh
          # the tests that open kelfea check's page in a browser, check the model schema and
          # read kelfea contacts' grid back with VTK's reader and with meshio
          chromium python3-jsonschema python3-vtk9 python3-meshio
          # the tests that check the tool's manual pages with groff and read its zsh completion
          groff-base zsh
          # the solver the deck tests run their decks through, and its manual, which the deck
          # writer follows keyword by keyword
          calculix-ccx calculix-ccx-doc)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  if [[ $(id -u) -eq 0 ]]; then
    echo "bootstrap: installing ${missing[*]}" >&2
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
  else
    echo "bootstrap: missing Debian packages: ${missing[*]}" >&2
    echo "bootstrap: run: sudo apt-get update && sudo apt-get install ${missing[*]}" >&2
    exit 1
  fi
fi

# Quiet when all goes well; the end of the log when a step fails.
mkdir -p build
log="build/bootstrap-$preset.log"
run() {
  if ! "$@" >"$log" 2>&1; then
    tail -n 60 "$log" >&2
    echo "bootstrap: failed: $* (whole log in $log)" >&2
    exit 1
  fi
}
run cmake --preset "$preset"
run cmake --build --preset "$preset" -j "$(nproc)"
