#!/usr/bin/env bash
# Checks an install of Velder the way a game team uses it, in a scratch
# directory (made afresh by `install`):
#
#   check_install.sh install  BUILD_DIR SCRATCH          install, then check the installed set
#   check_install.sh headers  BUILD_DIR SCRATCH          compile each installed header on its own
#   check_install.sh example  BUILD_DIR SCRATCH SERVER   build examples/hello_game and run it against SERVER
#   check_install.sh pkgconfig BUILD_DIR SCRATCH         build a program with pkg-config only
#   check_install.sh rules    BUILD_DIR SCRATCH          the package's version rule and components
#   check_install.sh deb      BUILD_DIR SCRATCH DEB      the Debian package's fields and files
#
# Every build uses the install only: neither the source tree nor BUILD_DIR
# is on an include path.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source_dir="$(cd "$here/../.." && pwd)"
what="$1" build="$(cd "$2" && pwd)" scratch="$(realpath -m "$3")"
prefix="$scratch/prefix"
fail() { echo "check_install: $*" >&2; exit 1; }

# The compiler cache and generator of the main build, so rebuilds are cheap.
cmake_args=(-G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_PREFIX_PATH=$prefix")
command -v ccache >/dev/null 2>&1 && cmake_args+=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
shared=$(sed -n 's/^BUILD_SHARED_LIBS:BOOL=//p' "$build/CMakeCache.txt")

# Every -I / -isystem of a build's compile commands lies in the install or the system.
check_include_paths() { # compile_commands.json
  local dir bad=0
  for dir in $(grep -oE -- '(-I|-isystem )[^ "]+' "$1" | sed -E 's/^(-I|-isystem )//' | sort -u); do
    case "$dir" in
      "$prefix"/*|/usr/include|/usr/include/*) ;;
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
  # The desktop-only libraries (WebKitGTK web view, SDL audio) are not
  # installed, so neither are their headers.
  for dir in platform/webview/webkit platform/audio/sdl; do
    [ ! -e "$inc/$dir" ] || fail "$dir is installed without its library"
  done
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
  for lib in "$prefix"/lib/*.so*; do
    [ -e "$lib" ] || continue
    if objdump -p "$lib" | grep -E 'R(UN)?PATH'; then fail "$lib carries a run path"; fi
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
  for line in "authenticated" "api answered" "purchase ready" "purchased 100_gold_coins"; do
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
deb)
  deb="$4"
  [ "$(dpkg-deb -f "$deb" Package)" = libvelder-dev ] || fail "$deb is not libvelder-dev"
  depends=$(dpkg-deb -f "$deb" Depends)
  for needed in nlohmann-json3-dev libcurl4-openssl-dev libssl-dev; do
    case ", $depends," in *", $needed"[,\ ]*) ;; *) fail "$deb does not depend on $needed: $depends" ;; esac
  done
  contents=$(dpkg-deb -c "$deb")
  for file in ./usr/include/velder/framework/core/velder/velder.h ./usr/lib/cmake/Velder/VelderConfig.cmake \
              ./usr/lib/cmake/Velder/VelderConfigVersion.cmake ./usr/lib/pkgconfig/velder.pc \
              ./usr/share/velder/resources/BuildManifest.txt; do
    grep -qF " $file" <<<"$contents" || fail "$deb lacks $file"
  done
  grep -qE ' \./usr/lib/libvelder_framework\.(a|so)' <<<"$contents" || fail "$deb lacks the framework library"
  if grep -E '/detail/[^/]+\.h$' <<<"$contents" | grep -vqF -f <(find "$prefix/include" -path '*/detail/*' -name '*.h' \
       | sed "s|^$prefix|./usr|"); then
    fail "$deb holds detail headers the install does not"
  fi
  echo "deb: $(basename "$deb"), Depends: $depends"
  ;;
*) fail "unknown check $what" ;;
esac
