#!/usr/bin/env bash
# Checks an install of Velder the way a game team uses it, in a scratch
# directory (made afresh by `install`):
#
#   check_install.sh install  BUILD_DIR SCRATCH          install, then check the installed set
#   check_install.sh headers  BUILD_DIR SCRATCH          compile each installed header on its own
#   check_install.sh example  BUILD_DIR SCRATCH SERVER   build examples/hello_game and run it against SERVER
#   check_install.sh pkgconfig BUILD_DIR SCRATCH         build a program with pkg-config only
#   check_install.sh rules    BUILD_DIR SCRATCH          the package's version rule and components
#   check_install.sh relocate BUILD_DIR SCRATCH          a framework-only program runs from a copy of the
#                                                        install, and again once that copy is moved
#   check_install.sh lintian  BUILD_DIR SCRATCH DEBS     lintian on the Debian packages in DEBS: no error
#   check_install.sh debs     BUILD_DIR SCRATCH DEBS     the Debian packages' fields and files, unpacked
#                                                        into SCRATCH/root
#   check_install.sh startup  BUILD_DIR SCRATCH          the example game's start-up, linked shared and
#                                                        static against SCRATCH/root
#
# Every build uses the install only: neither the source tree nor BUILD_DIR
# is on an include path. VELDER_CHECK_PREFIX names another install to check
# than SCRATCH/prefix (the unpacked packages' usr/).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source_dir="$(cd "$here/../.." && pwd)"
what="$1" build="$(cd "$2" && pwd)" scratch="$(realpath -m "$3")"
prefix="$(realpath -m "${VELDER_CHECK_PREFIX:-$scratch/prefix}")"
fail() { echo "check_install: $*" >&2; exit 1; }

# The compiler cache and generator of the main build, so rebuilds are cheap.
cmake_args=(-G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_PREFIX_PATH=$prefix")
command -v ccache >/dev/null 2>&1 && cmake_args+=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
shared=$(sed -n 's/^BUILD_SHARED_LIBS:BOOL=//p' "$build/CMakeCache.txt")

# Every -I / -isystem of a build's compile commands lies in the install or the
# system (some system libraries keep a configuration header under /usr/lib/).
check_include_paths() { # compile_commands.json
  local dir bad=0
  for dir in $(grep -oE -- '(-I|-isystem )[^ "]+' "$1" | sed -E 's/^(-I|-isystem )//' | sort -u); do
    case "$dir" in
      "$prefix"/*|/usr/include|/usr/include/*|/usr/lib/*/include) ;;
      *) echo "check_install: include path outside the install: $dir" >&2; bad=1 ;;
    esac
  done
  return $bad
}

case "$what" in
install)
  rm -rf "$scratch"
  mkdir -p "$scratch"
  cmake --install "$build" --prefix "$prefix" --component velder >"$scratch/install.log"
  inc="$prefix/include/velder"
  [ -f "$inc/framework/core/velder/velder.h" ] || fail "framework object header not installed"
  [ -f "$inc/platform/engine/engine.h" ] || fail "engine header not installed"
  [ -f "$prefix/lib/cmake/Velder/VelderConfig.cmake" ] || fail "no CMake package"
  [ -f "$prefix/lib/cmake/Velder/VelderConfigVersion.cmake" ] || fail "no package version file"
  [ -f "$prefix/lib/pkgconfig/velder.pc" ] || fail "no pkg-config file"
  [ -f "$prefix/share/velder/resources/BuildManifest.txt" ] || fail "packaged resources not installed"
  # The desktop pieces (WebKitGTK web view, SDL audio) are the optional
  # component desktop, with their headers.
  for header in platform/webview/webkit/webkit_engine.h platform/audio/sdl/sdl_audio_output.h; do
    [ -f "$inc/$header" ] || fail "$header of the desktop piece is not installed"
  done
  [ -f "$prefix/lib/cmake/Velder/VelderTargets-desktop.cmake" ] || fail "no CMake component desktop"
  # Only what a public header includes of detail/ is there.
  while IFS= read -r header; do
    rel="${header#"$inc"/}"
    grep -rqF "\"$rel\"" "$inc" --include='*.h' || fail "detail header installed but included by none: $rel"
  done < <(find "$inc" -path '*/detail/*' -name '*.h')
  if [ "$shared" = ON ]; then
    for lib in platform framework; do
      so="$prefix/lib/libvelder_$lib.so"
      [ -L "$so" ] || fail "no link libvelder_$lib.so"
      soname=$(objdump -p "$so" | awk '/SONAME/ {print $2}')
      [ "$soname" = "libvelder_$lib.so.0.1" ] || fail "libvelder_$lib.so has soname '$soname'"
    done
  else
    [ -f "$prefix/lib/libvelder_framework.a" ] || fail "no static framework library"
  fi
  # Nothing installed points back at the source or build tree.
  if grep -rlI -e "$source_dir/" -e "$build" "$prefix"; then fail "installed files name the source or build tree"; fi
  # Relocatable: each shared library finds its siblings beside itself, and nothing else.
  for lib in "$prefix"/lib/*.so*; do
    [ -e "$lib" ] || continue
    paths=$(objdump -p "$lib" | awk '$1 == "RPATH" || $1 == "RUNPATH" {print $1 " " $2}')
    [ "$paths" = 'RUNPATH $ORIGIN' ] || fail "$lib: run path '$paths', not RUNPATH \$ORIGIN"
  done
  echo "installed into $prefix: $(find "$inc" -name '*.h' | wc -l) headers, $(ls "$prefix/lib" | tr '\n' ' ')"
  ;;
headers)
  rm -rf "$scratch/headers" "$scratch/headers-src"
  mkdir -p "$scratch/headers-src"
  cat >"$scratch/headers-src/CMakeLists.txt" <<'PROJECT'
# Compiles every installed header on its own, against the installed package
# only, so that the installed set cannot drift from what the headers need.
cmake_minimum_required(VERSION 3.25)
project(VelderHeaderCheck LANGUAGES CXX)

find_package(Velder 0.1 CONFIG REQUIRED)
if(Velder_OPTIONAL_COMPONENTS)
  find_package(Velder 0.1 CONFIG REQUIRED COMPONENTS ${Velder_OPTIONAL_COMPONENTS})
endif()

file(GLOB_RECURSE headers RELATIVE ${Velder_INCLUDE_DIR} ${Velder_INCLUDE_DIR}/*.h)
if(NOT headers)
  message(FATAL_ERROR "no headers installed under ${Velder_INCLUDE_DIR}")
endif()
set(sources)
foreach(header ${headers})
  string(MAKE_C_IDENTIFIER ${header} name)
  set(source ${CMAKE_BINARY_DIR}/each/${name}.cpp)
  file(CONFIGURE OUTPUT ${source} CONTENT "#include \"${header}\"\n")
  list(APPEND sources ${source})
endforeach()
add_library(velder_header_check OBJECT ${sources})
set(pieces Velder::framework Velder::platform)
foreach(piece ${Velder_OPTIONAL_COMPONENTS})
  list(APPEND pieces Velder::${piece})
endforeach()
target_link_libraries(velder_header_check PRIVATE ${pieces})
PROJECT
  cmake -S "$scratch/headers-src" -B "$scratch/headers" "${cmake_args[@]}" -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
  check_include_paths "$scratch/headers/compile_commands.json"
  cmake --build "$scratch/headers" -j "${VELDER_JOBS:-2}"
  echo "every installed header compiles on its own"
  ;;
example)
  server="$4"
  rm -rf "$scratch/hello_game" "$scratch/run"
  cmake -S "$source_dir/examples/hello_game" -B "$scratch/hello_game" "${cmake_args[@]}" \
    -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
  check_include_paths "$scratch/hello_game/compile_commands.json"
  cmake --build "$scratch/hello_game" -j "${VELDER_JOBS:-2}"

  run="$scratch/run"
  mkdir -p "$run"
  "$server" serve --data-dir "$run/server" --port 0 --port-file "$run/port" \
    --store-public-key "$run/game/platform/store/store_public_key.pem" >"$run/server.log" 2>&1 &
  server_pid=$!
  trap 'kill "$server_pid" 2>/dev/null; wait "$server_pid" 2>/dev/null || true' EXIT
  for _ in $(seq 100); do
    [ -s "$run/port" ] && break
    kill -0 "$server_pid" 2>/dev/null || fail "the demo server did not start: $(cat "$run/server.log")"
    sleep 0.1
  done
  [ -s "$run/port" ] || fail "the demo server wrote no port"
  url="http://127.0.0.1:$(cat "$run/port")/tq_mirlo/"
  status=0
  (cd "$run" && env -u VELDER_SETTINGS_FILE -u VELDER_SERVER_URL \
    "$scratch/hello_game/hello_game" --data "$run/game" --server "$url") >"$run/game.out" 2>"$run/game.err" || status=$?
  cat "$run/game.out"
  if [ $status -ne 0 ]; then
    cat "$run/game.err" >&2
    fail "hello_game exited with $status"
  fi
  for line in "runs on Velder " "authenticated" "api answered" "purchase ready" "purchased 100_gold_coins"; do
    grep -q "hello_game: $line" "$run/game.out" || fail "hello_game did not say '$line'"
  done
  device=$(sed -n 's/^hello_game: device //p' "$run/game.out")
  coins=$("$server" coins "$device" --data-dir "$run/server")
  echo "server: $coins"
  case "$coins" in *100*) ;; *) fail "the server granted no coins to $device: $coins" ;; esac
  ;;
rules)
  rm -rf "$scratch/rules" "$scratch/rules-src"
  mkdir -p "$scratch/rules-src"
  cat >"$scratch/rules-src/CMakeLists.txt" <<'PROJECT'
cmake_minimum_required(VERSION 3.25)
project(VelderPackageRules LANGUAGES CXX)
# Before 1.0 only the same minor version is compatible.
foreach(version 0.2 1.0 0.0)
  find_package(Velder ${version} CONFIG QUIET)
  if(Velder_FOUND)
    message(FATAL_ERROR "Velder ${Velder_VERSION} was accepted for ${version}")
  endif()
endforeach()
find_package(Velder 0.1 CONFIG QUIET COMPONENTS no_such_piece)
if(Velder_FOUND)
  message(FATAL_ERROR "an unknown component was found")
endif()
find_package(Velder 0.1.0 CONFIG REQUIRED)
foreach(target Velder::platform Velder::framework)
  if(NOT TARGET ${target})
    message(FATAL_ERROR "${target} missing")
  endif()
endforeach()
foreach(piece ${Velder_OPTIONAL_COMPONENTS})
  if(TARGET Velder::${piece})
    message(FATAL_ERROR "Velder::${piece} was loaded without being asked for")
  endif()
  find_package(Velder 0.1 CONFIG REQUIRED COMPONENTS ${piece})
  if(NOT TARGET Velder::${piece})
    message(FATAL_ERROR "Velder::${piece} missing")
  endif()
endforeach()
message(STATUS "Velder ${Velder_VERSION}; optional pieces: ${Velder_OPTIONAL_COMPONENTS}")
PROJECT
  cmake -S "$scratch/rules-src" -B "$scratch/rules" "${cmake_args[@]}" | grep "Velder "
  ;;
pkgconfig)
  out="$scratch/pkgconfig"
  mkdir -p "$out"
  printf '%s\n' '#include "platform/clock/system_clock.h"' '#include "framework/core/config/deployment_settings.h"' \
    'int main() { platform::SystemClock clock; (void)clock.UtcNow();' \
    '  return VelderFramework::DeploymentSettings::Load().serverUrl.empty() ? 1 : 0; }' >"$out/main.cpp"
  flags=$(PKG_CONFIG_PATH="$prefix/lib/pkgconfig" pkg-config --cflags --libs velder)
  # shellcheck disable=SC2086 # the flags are words
  g++ -std=c++20 "$out/main.cpp" -o "$out/main" $flags -Wl,-rpath,"$prefix/lib"
  "$out/main" || fail "the pkg-config program failed"
  echo "pkg-config: $flags"
  ;;
relocate)
  # A game that calls only framework functions, so that --as-needed drops
  # its own entry for the platform library: the framework library's run
  # path must lead there. Built with CMake and with pkg-config, each once
  # with the absolute run path a build gets and once installed into the
  # prefix's bin/ with a run path relative to itself; then the whole prefix
  # is moved, the installed ones run again and both builds are made anew
  # against the new place. A copy of the install, so that the checks beside
  # this one keep theirs.
  [ "$shared" = ON ] || { echo "relocate: a static install loads nothing at run time"; exit 0; }
  out="$scratch/relocate"
  rm -rf "$out"
  mkdir -p "$out/src"
  cp -a "$prefix" "$out/a"
  printf '%s\n' '#include <iostream>' '#include "framework/core/version/library_version.h"' \
    'int main() { std::cout << VelderFramework::LibraryVersion().Description() << "\n"; }' >"$out/src/main.cpp"
  cat >"$out/src/CMakeLists.txt" <<'PROJECT'
cmake_minimum_required(VERSION 3.25)
project(VelderRelocate LANGUAGES CXX)
find_package(Velder 0.1 CONFIG REQUIRED)
add_executable(uses_framework main.cpp)
target_link_libraries(uses_framework PRIVATE Velder::framework Velder::platform)
target_link_options(uses_framework PRIVATE LINKER:--as-needed)
set_target_properties(uses_framework PROPERTIES INSTALL_RPATH "$ORIGIN/../lib")
install(TARGETS uses_framework)
PROJECT
  version=$(sed -n 's/.*"appVersion" *: *"\([^"]*\)".*/\1/p' "$prefix/share/velder/resources/BuildManifest.txt")
  runs() { # program
    local said
    said=$(env -u LD_LIBRARY_PATH "$1") || fail "$1 did not start (prefix $2)"
    case "$said" in "Velder $version"*) ;; *) fail "$1 said '$said', not Velder $version" ;; esac
    echo "relocate: ${1#"$out"/} ($3): $said"
  }
  build_against() { # copy of the prefix
    local at="$out/$1" flags
    cmake -S "$out/src" -B "$out/build-$1" "${cmake_args[@]}" "-DCMAKE_PREFIX_PATH=$at" \
      "-DCMAKE_INSTALL_PREFIX=$at" >/dev/null
    cmake --build "$out/build-$1" >/dev/null
    cmake --install "$out/build-$1" >/dev/null
    flags=$(PKG_CONFIG_PATH="$at/lib/pkgconfig" pkg-config --cflags --libs velder)
    # shellcheck disable=SC2086 # the flags are words
    g++ -std=c++20 "$out/src/main.cpp" -o "$out/build-$1/uses_framework_pc" -Wl,--as-needed $flags -Wl,-rpath,"$at/lib"
    # shellcheck disable=SC2086,SC2016 # the flags are words; $ORIGIN is the loader's
    g++ -std=c++20 "$out/src/main.cpp" -o "$at/bin/uses_framework_pc" -Wl,--as-needed $flags -Wl,-rpath,'$ORIGIN/../lib'
    if objdump -p "$at/bin/uses_framework_pc" | grep -q 'NEEDED *libvelder_platform'; then
      fail "the linker kept the platform library for a framework-only program: nothing checked"
    fi
    for program in "$out/build-$1"/uses_framework "$out/build-$1"/uses_framework_pc \
                   "$at"/bin/uses_framework "$at"/bin/uses_framework_pc; do
      runs "$program" "$at" "built against $1"
    done
  }
  build_against a
  mv "$out/a" "$out/b"
  for program in "$out"/b/bin/uses_framework "$out"/b/bin/uses_framework_pc; do
    runs "$program" "$out/b" "the moved prefix"
  done
  build_against b
  ;;
lintian)
  # Errors fail; warnings and the rest are listed (lintian.log holds all).
  status=0
  lintian --fail-on error --tag-display-limit 0 "$4"/*.deb >"$scratch/lintian.log" 2>&1 || status=$?
  echo "lintian: $(grep -c '^E: ' "$scratch/lintian.log" || true) errors, $(grep -c '^W: ' "$scratch/lintian.log" || true) warnings"
  grep -E '^(E|W): ' "$scratch/lintian.log" || true
  [ $status -eq 0 ] || { grep '^E: ' "$scratch/lintian.log" >&2; fail "lintian found errors"; }
  ;;
debs)
  dir="$4" root="$scratch/root"
  version=$(sed -n "s/^velder_version='\(.*\)'/\1/p" "$build/velder_package/debian_fields.sh")
  soversion=$(sed -n "s/^velder_soversion='\(.*\)'/\1/p" "$build/velder_package/debian_fields.sh")
  arch=$(dpkg --print-architecture)
  runtime="$dir/libvelder${soversion}_${version}_$arch.deb" dev="$dir/libvelder-dev_${version}_$arch.deb"
  dbg="$dir/libvelder${soversion}-dbgsym_${version}_$arch.deb"
  desktop="$dir/libvelder-desktop${soversion}_${version}_$arch.deb"
  desktop_dbg="$dir/libvelder-desktop${soversion}-dbgsym_${version}_$arch.deb"
  for deb in "$runtime" "$desktop" "$dev" "$dbg" "$desktop_dbg"; do [ -f "$deb" ] || fail "no $deb"; done
  # What goes where, as Debian ships a library.
  contents() { dpkg-deb -c "$1" | awk '{print $6}' | grep -v '/$' | grep -v '^\./usr/share/doc/' || true; }
  runtime_files=$(contents "$runtime") dev_files=$(contents "$dev") dbg_files=$(contents "$dbg")
  desktop_files=$(contents "$desktop") desktop_dbg_files=$(contents "$desktop_dbg")
  if grep -vE '^\./usr/lib/libvelder_[a-z_]+\.so\.'"${soversion//./\\.}"'(\.[0-9]+)?$' <<<"$runtime_files"; then
    fail "the runtime package holds more than the shared libraries"
  fi
  ! grep -q desktop <<<"$runtime_files" || fail "the runtime package holds the desktop piece"
  if grep -vE '^\./usr/lib/libvelder_desktop\.so\.'"${soversion//./\\.}"'(\.[0-9]+)?$' <<<"$desktop_files"; then
    fail "the desktop package holds more than the desktop library"
  fi
  ! grep -qE '^\./usr/lib/libvelder_[a-z_]+\.so\.' <<<"$dev_files" || fail "the development package holds a versioned library"
  for file in ./usr/include/velder/framework/core/velder/velder.h ./usr/include/velder/framework/core/version/library_version.h \
              ./usr/lib/cmake/Velder/VelderConfig.cmake ./usr/lib/cmake/Velder/VelderConfigVersion.cmake \
              ./usr/lib/pkgconfig/velder.pc ./usr/share/velder/resources/BuildManifest.txt \
              ./usr/lib/libvelder_framework.so ./usr/lib/libvelder_platform.so \
              ./usr/lib/libvelder_framework.a ./usr/lib/libvelder_platform.a; do
    grep -qxF "$file" <<<"$dev_files" || fail "$(basename "$dev") lacks $file"
  done
  for pair in "$dbg_files|$runtime_files" "$desktop_dbg_files|$desktop_files"; do
    if grep -vqE '^\./usr/lib/debug/\.build-id/[0-9a-f]{2}/[0-9a-f]+\.debug$' <<<"${pair%%|*}"; then
      fail "a debug package holds more than debug information"
    fi
    [ "$(wc -l <<<"${pair%%|*}")" -eq "$(grep -cE '\.so\.[0-9]+\.[0-9]+\.[0-9]+$' <<<"${pair#*|}")" ] ||
      fail "not one debug file per shared library"
  done
  suggests=$(dpkg-deb -f "$dev" Suggests)
  for needed in "libvelder-desktop$soversion (= $version)" libwebkit2gtk-4.1-dev libsdl2-mixer-dev; do
    case ", $suggests," in *", $needed"[,\ ]*) ;; *) fail "$(basename "$dev") does not suggest $needed: $suggests" ;; esac
  done
  depends=$(dpkg-deb -f "$dev" Depends)
  for needed in "libvelder$soversion (= $version)" nlohmann-json3-dev libcurl4-openssl-dev libssl-dev; do
    case ", $depends," in *", $needed"[,\ ]*) ;; *) fail "$(basename "$dev") does not depend on $needed: $depends" ;; esac
  done
  runtime_depends=$(dpkg-deb -f "$runtime" Depends)
  case "$runtime_depends" in *libcurl4*) ;; *) fail "the runtime package does not depend on libcurl4: $runtime_depends" ;; esac
  case "$runtime_depends" in *webkit*|*SDL*|*sdl*) fail "the runtime package needs the desktop's libraries: $runtime_depends" ;; esac
  case ", $depends" in *webkit*|*sdl*) fail "the development package needs the desktop's packages: $depends" ;; esac
  rm -rf "$root"
  for deb in "$runtime" "$desktop" "$dev" "$dbg" "$desktop_dbg"; do dpkg -x "$deb" "$root"; done
  # Stripped: no debug information left in what a game links or loads.
  for lib in "$root"/usr/lib/libvelder_*.so.*.*.* "$root"/usr/lib/libvelder_*.a; do
    if readelf -S -W "$lib" | grep -q '\.debug_info'; then fail "$lib is not stripped"; fi
  done
  for lib in "$root"/usr/lib/libvelder_*.so.*.*.*; do
    paths=$(objdump -p "$lib" | awk '$1 == "RPATH" || $1 == "RUNPATH" {print $1 " " $2}')
    [ "$paths" = 'RUNPATH $ORIGIN' ] || fail "$lib: run path '$paths', not RUNPATH \$ORIGIN"
  done
  # Nothing of the build machine in what is installed, binaries included
  # (the debug information names its sources, as debuggers need).
  if grep -rl --exclude-dir=debug -e "$source_dir/" -e "$build/" "$root"; then
    fail "installed files name the build machine's source or build tree"
  fi
  echo "debs: $(basename "$runtime") Depends: $runtime_depends"
  echo "debs: $(basename "$desktop") Depends: $(dpkg-deb -f "$desktop" Depends)"
  echo "debs: $(basename "$dev") Depends: $depends"
  echo "debs: $(basename "$dev") Suggests: $suggests"
  for deb in "$runtime" "$desktop" "$dev" "$dbg" "$desktop_dbg"; do
    echo "debs: $(basename "$deb"): $(dpkg-deb -f "$deb" Installed-Size) KiB installed, $(($(stat -c %s "$deb") / 1024)) KiB file"
  done
  ;;
startup)
  # The same game linked against the unpacked packages' shared libraries and
  # against their static archives; each started 20 times (--version: the
  # loader's work and the library's start, no network), interleaved.
  root="$scratch/root/usr" out="$scratch/startup"
  rm -rf "$out"
  mkdir -p "$out"
  flags=$(PKG_CONFIG_PATH="$root/lib/pkgconfig" pkg-config --cflags --libs velder)
  sources=("$source_dir/examples/hello_game/main.cpp" "$source_dir/examples/hello_game/hello_velder.cpp")
  define="-DHELLO_GAME_RESOURCES=\"$root/share/velder/resources\""
  # shellcheck disable=SC2086 # the flags are words
  g++ -std=c++20 -O2 "$define" "${sources[@]}" -o "$out/hello_game_shared" $flags -Wl,-rpath,"$root/lib"
  static_flags=${flags/-lvelder_framework -lvelder_platform/-l:libvelder_framework.a -l:libvelder_platform.a}
  [ "$static_flags" != "$flags" ] || fail "velder.pc links no -lvelder_framework -lvelder_platform: $flags"
  # The archives' own dependencies, which the shared libraries bring themselves.
  private=$(PKG_CONFIG_PATH="$root/lib/pkgconfig" pkg-config --print-requires-private velder | awk '{print $1}')
  # shellcheck disable=SC2086 # the modules are words
  static_flags+=" $(pkg-config --libs $private)"
  # shellcheck disable=SC2086
  g++ -std=c++20 -O2 "$define" "${sources[@]}" -o "$out/hello_game_static" $static_flags -pthread
  ldd "$out/hello_game_static" | grep -q libvelder && fail "the static game loads a Velder library"
  ms() { # program: milliseconds of 20 starts
    local begin end
    begin=$(date +%s%N)
    for _ in $(seq 20); do env -u LD_LIBRARY_PATH "$1" --version >/dev/null || fail "$1 --version failed"; done
    end=$(date +%s%N)
    echo $(((end - begin) / 20000))
  }
  shared_us=$(ms "$out/hello_game_shared") static_us=$(ms "$out/hello_game_static")
  shared_us=$(((shared_us + $(ms "$out/hello_game_shared")) / 2)) static_us=$(((static_us + $(ms "$out/hello_game_static")) / 2))
  echo "startup: shared $shared_us us, static $static_us us per start (shared/static $(awk "BEGIN {printf \"%.2f\", $shared_us / $static_us}"))"
  ;;
*) fail "unknown check $what" ;;
esac
