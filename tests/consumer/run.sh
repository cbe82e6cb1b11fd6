#!/usr/bin/env bash
# The installed package as an outside project meets it. Installs the build tree into a scratch
# prefix, whole and by component, checks what each part holds (the tool's manual pages,
# completions, docs and examples included), then builds examples/consumer and the CAD consumer
# beside this script against it, each twice, through the CMake package and through pkg-config,
# and runs them on the bundled model and assembly.
#
#   run.sh BUILD_DIR
set -euo pipefail
build_dir="$(cd "$1" && pwd)"
repo="$(cd "$(dirname "$0")/../.." && pwd)"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
fail() {
  echo "consumer test: $*" >&2
  exit 1
}

prefix="$scratch/prefix"
cmake --install "$build_dir" --prefix "$prefix" >/dev/null
pc_file="$(find "$prefix" -name KELFeaSequenceServices.pc)"
[[ -n "$pc_file" ]] || fail "no pkg-config file installed"
libdir="$(dirname "$(dirname "$pc_file")")"
export PKG_CONFIG_PATH="$(dirname "$pc_file")"
version="$(pkg-config --modversion KELFeaSequenceServices)"

# One version everywhere: the pkg-config file, the CMake package and the tool.
grep -q "set(PACKAGE_VERSION \"$version\")" \
  "$libdir/cmake/KELFeaSequenceServices/KELFeaSequenceServicesConfigVersion.cmake" ||
  fail "the CMake package's version is not $version"
[[ "$("$prefix/bin/kelfea" --version)" == "kelfea $version" ]] ||
  fail "the installed tool does not say version $version"

# Shared libraries named by their ABI version: major.minor while the major is 0, else the major.
IFS=. read -r major minor _ <<<"$version"
soversion=$([[ $major == 0 ]] && echo "$major.$minor" || echo "$major")
[[ "$(pkg-config --modversion KELFeaCad)" == "$version" ]] ||
  fail "the KELFeaCad pkg-config module is not version $version"
for lib in KELFeaSequenceServices KELFeaPlatform KELFeaCad; do
  [[ -f "$libdir/lib$lib.so.$version" ]] || fail "lib$lib.so.$version missing"
  soname="$(readelf -d "$libdir/lib$lib.so.$version" | sed -n 's/.*Library soname: \[\(.*\)\]/\1/p')"
  [[ "$soname" == "lib$lib.so.$soversion" ]] || fail "lib$lib has the SONAME '$soname'"
done

# The exported headers name no test class, and loading the library builds no object.
if grep -rl "TestPeer" "$prefix/include"; then
  fail "installed headers name test peers"
fi
if nm "$libdir/libKELFeaSequenceServices.so.$version" 2>/dev/null | grep "_GLOBAL__sub_I_"; then
  fail "libKELFeaSequenceServices builds objects when it is loaded"
fi
exported="$(nm -D --defined-only "$libdir/libKELFeaSequenceServices.so.$version")"
grep -q " VELTRANO_TESSEL2_INTERNAL_KELFeaSequenceServices$" <<<"$exported" ||
  fail "no module marker"

# What a user of the tool reads: a manual page for the tool and one for each of its commands
# (the very pages the tool makes), the completions, the docs and the examples.
share="$prefix/share"
commands="$("$prefix/bin/kelfea" --help | sed -n 's/^  kelfea \([a-z-]*\).*/\1/p' | sort -u)"
[[ -n "$commands" ]] || fail "kelfea --help lists no command"
cmp -s "$share/man/man1/kelfea.1" <("$prefix/bin/kelfea" --man) ||
  fail "share/man/man1/kelfea.1 is not the tool's page"
for command in $commands; do
  cmp -s "$share/man/man1/kelfea-$command.1" <("$prefix/bin/kelfea" --man "$command") ||
    fail "share/man/man1/kelfea-$command.1 missing or not the page of kelfea $command"
done
for file in bash-completion/completions/kelfea zsh/site-functions/_kelfea \
  doc/kelfea/README.md doc/kelfea/LICENSE doc/kelfea/CHANGELOG.md \
  kelfea/examples/bolted-joint.json kelfea/examples/bolted-joint.step \
  kelfea/examples/connections.xml kelfea/examples/consumer/main.cpp; do
  [[ -f "$share/$file" ]] || fail "share/$file missing"
done
for doc in "$repo"/docs/*.md "$repo"/docs/*.json; do
  cmp -s "$doc" "$share/doc/kelfea/docs/$(basename "$doc")" ||
    fail "share/doc/kelfea/docs/$(basename "$doc") missing or not the project's"
done
cmp -s <(cd "$repo/examples" && find . -type f | sort) \
  <(cd "$share/kelfea/examples" && find . -type f | sort) ||
  fail "share/kelfea/examples does not hold the examples"

# Components: "runtime" is what runs (libraries, tool), "development" what builds against them;
# together they are the whole install.
for component in runtime development; do
  cmake --install "$build_dir" --prefix "$scratch/$component" --component "$component" >/dev/null
done
relative() { (cd "$1" && find . \( -type f -o -type l \) | sort); }
[[ "$(relative "$prefix")" == "$( (relative "$scratch/runtime" && relative "$scratch/development") | sort)" ]] ||
  fail "the runtime and development components are not the whole install"
runtime_files="$(relative "$scratch/runtime")"
grep -q "/bin/kelfea$" <<<"$runtime_files" || fail "the tool is not in the runtime component"
grep -q "libKELFeaSequenceServices.so.$soversion$" <<<"$runtime_files" ||
  fail "the library is not in the runtime component"
if grep -E "/include/|\.so$|/cmake/|/pkgconfig/" <<<"$runtime_files"; then
  fail "the runtime component holds development files"
fi
for file in share/man/man1/kelfea.1 share/bash-completion/completions/kelfea \
  share/doc/kelfea/README.md share/kelfea/examples/bolted-joint.json; do
  grep -qx "./$file" <<<"$runtime_files" || fail "$file is not in the runtime component"
done

# Through the CMake package: the consumer sets no language standard, the package makes it C++20.
cmake -S "$repo/examples/consumer" -B "$scratch/build" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
grep -Eq -- "-std=(gnu|c)\+\+20" "$scratch/build/compile_commands.json" ||
  fail "the CMake package does not make its users C++20"
cmake --build "$scratch/build" >/dev/null
"$scratch/build/consumer" "$repo/examples/bolted-joint.json"

# Through pkg-config, with the headers by their plain names too.
cxx="${CXX:-c++}"
read -r -a flags <<<"$(pkg-config --cflags --libs KELFeaSequenceServices)"
"$cxx" -std=c++20 "$repo/examples/consumer/main.cpp" "${flags[@]}" \
  -Wl,-rpath,"$(pkg-config --variable=libdir KELFeaSequenceServices)" -o "$scratch/consumer-pc"
"$scratch/consumer-pc" "$repo/examples/bolted-joint.json" >/dev/null
echo '#include "KELFeaSequenceStepServices.h"' |
  "$cxx" -std=c++20 -fsyntax-only -x c++ - $(pkg-config --cflags KELFeaSequenceServices)

# The CAD import alone: through the CMake package's KELFea::Cad and through pkg-config's
# KELFeaCad, each run on the bundled assembly.
cmake -S "$repo/tests/consumer/cad" -B "$scratch/cad-build" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$scratch/cad-build" >/dev/null
"$scratch/cad-build/cad-consumer" "$repo/examples/bolted-joint.step" >/dev/null ||
  fail "the CAD consumer built through KELFea::Cad failed"
read -r -a cad_flags <<<"$(pkg-config --cflags --libs KELFeaCad)"
"$cxx" -std=c++20 "$repo/tests/consumer/cad/main.cpp" "${cad_flags[@]}" \
  -Wl,-rpath,"$(pkg-config --variable=libdir KELFeaCad)" -o "$scratch/cad-consumer-pc"
"$scratch/cad-consumer-pc" "$repo/examples/bolted-joint.step" >/dev/null ||
  fail "the CAD consumer built through pkg-config failed"
