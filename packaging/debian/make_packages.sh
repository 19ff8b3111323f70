#!/usr/bin/env bash
# Makes the Debian packages of Velder, the way Debian ships a library, from a
# shared build configured with VELDER_STATIC_ARCHIVES=ON (./dev package does):
#
#   libvelderX.Y         the shared libraries of the platform, the framework
#                        and the backend piece, stripped, with their soname
#                        links, an shlibs file and the ldconfig trigger
#   libvelder-desktopX.Y the same of the optional desktop piece (web view on
#                        WebKitGTK, SDL audio), apart so that a game without a
#                        window does not pull in a toolkit
#   libvelder-dev        the headers, the .so links, the static archives
#                        (stripped of debug information), the CMake package,
#                        velder.pc and the packaged resources
#   <runtime>-dbgsym     each runtime package's debug information, under
#                        /usr/lib/debug/.build-id/ where debuggers look
#
#   make_packages.sh BUILD_DIR OUT_DIR
#
# OUT_DIR is made afresh; the .deb files land in it, one line each is printed.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source_dir="$(cd "$here/../.." && pwd)"
build="$(cd "$1" && pwd)" out="$(realpath -m "$2")"
fail() { echo "make_packages: $*" >&2; exit 1; }

# shellcheck source=/dev/null # written by cmake/VelderDebian.cmake
source "$build/velder_package/debian_fields.sh"
[ "$velder_shared" = ON ] && [ "$velder_archives" = ON ] ||
  fail "$build is not a shared build with VELDER_STATIC_ARCHIVES=ON"
arch=$(dpkg --print-architecture)
version=$velder_version
runtime=libvelder$velder_soversion desktop=libvelder-desktop$velder_soversion dev=libvelder-dev
maintainer="Velder developers <velder@velder.invalid>"
lib=usr/$velder_libdir
umask 022

rm -rf "$out"
work="$out/work"
mkdir -p "$work/stage"
DESTDIR="$work/stage" cmake --install "$build" --prefix /usr --component velder >"$work/install.log"

# dpkg-shlibdeps finds the packages being made under debian/<package>/.
tree() { echo "$work/debian/$1"; }
mkdir -p "$(tree "$runtime")/$lib" "$(tree "$dev")"
runtimes=("$runtime")
if compgen -G "$work/stage/$lib/libvelder_desktop.so.*" >/dev/null; then
  runtimes+=("$desktop")
  mkdir -p "$(tree "$desktop")/$lib"
  mv "$work/stage/$lib"/libvelder_desktop.so.* "$(tree "$desktop")/$lib/"
fi
mv "$work/stage/$lib"/libvelder_*.so.* "$(tree "$runtime")/$lib/"
cp -a "$work/stage/." "$(tree "$dev")/"

# Debug information apart, found by build id; the libraries stripped as
# Debian's packaging helpers strip them.
declare -A build_ids
for package in "${runtimes[@]}"; do
  for so in "$(tree "$package")/$lib"/libvelder_*.so.*; do
    [ -L "$so" ] && continue
    id=$(readelf -n "$so" | sed -n 's/^ *Build ID: *//p')
    [ -n "$id" ] || fail "$so has no build id"
    build_ids[$package]="${build_ids[$package]:-}${build_ids[$package]:+ }$id"
    debug_dir="$(tree "$package-dbgsym")/usr/lib/debug/.build-id/${id:0:2}"
    mkdir -p "$debug_dir"
    objcopy --only-keep-debug --compress-debug-sections "$so" "$debug_dir/${id:2}.debug"
    strip --remove-section=.comment --remove-section=.note --strip-unneeded "$so"
    objcopy --add-gnu-debuglink="$debug_dir/${id:2}.debug" "$so"
  done
done
for archive in "$(tree "$dev")/$lib"/*.a; do
  strip --strip-debug --remove-section=.comment --remove-section=.note --enable-deterministic-archives "$archive"
done

# The documents every package carries: the copyright and the changelog (a
# debug package's are those of its library's package).
revision=$(git -C "$source_dir" rev-parse HEAD 2>/dev/null || echo unknown)
date=$(date -R -u -d "@$(git -C "$source_dir" log -1 --format=%ct 2>/dev/null || date +%s)")
for package in "${runtimes[@]}" "$dev"; do
  doc="$(tree "$package")/usr/share/doc/$package"
  mkdir -p "$doc"
  cp "$here/copyright" "$doc/copyright"
  printf 'velder (%s) unstable; urgency=medium\n\n  * Built from revision %s.\n\n -- %s  %s\n' \
    "$version" "$revision" "$maintainer" "$date" | gzip -9n >"$doc/changelog.gz"
done
for package in "${runtimes[@]}"; do
  mkdir -p "$(tree "$package-dbgsym")/usr/share/doc"
  ln -s "$package" "$(tree "$package-dbgsym")/usr/share/doc/$package-dbgsym"
done

# Each runtime package tells the system what provides each of its sonames.
for package in "${runtimes[@]}"; do
  mkdir -p "$(tree "$package")/DEBIAN"
  for so in "$(tree "$package")/$lib"/libvelder_*.so.*; do
    [ -L "$so" ] || continue
    soname=$(basename "$so")
    echo "${soname%%.so.*} ${soname#*.so.} $package (>= $version)"
  done >"$(tree "$package")/DEBIAN/shlibs"
  echo "activate-noawait ldconfig" >"$(tree "$package")/DEBIAN/triggers"
done
{
  echo "Source: velder"
  for package in "${runtimes[@]}"; do printf '\nPackage: %s\nArchitecture: any\n' "$package"; done
} >"$work/debian/control"
declare -A runtime_depends
for package in "${runtimes[@]}"; do
  runtime_depends[$package]=$(cd "$work" && dpkg-shlibdeps -O -x"$package" -l"debian/$runtime/$lib" \
    "debian/$package/$lib"/libvelder_*.so.*.*.* 2>"$work/shlibdeps.log" | sed -n 's/^shlibs:Depends=//p') ||
    { cat "$work/shlibdeps.log" >&2; fail "dpkg-shlibdeps failed for $package"; }
done

description="Velder client framework for online games"
long=" Velder is a C++20 client framework for online games: boot authentication,
 an authenticated HTTP API, file persistence, app manifests, server-verified
 in-app purchases and versioned asset bundles, on a small platform layer."
control() { # package section depends summary text [extra fields]
  local package=$1 dir
  dir="$(tree "$1")"
  mkdir -p "$dir/DEBIAN"
  find "$dir" -path "$dir/DEBIAN" -prune -o -type d -exec chmod 755 {} + -o -type f -exec chmod 644 {} +
  (cd "$dir" && find . -path ./DEBIAN -prune -o -type f -printf '%P\0' | sort -z | xargs -0r md5sum) >"$dir/DEBIAN/md5sums"
  {
    echo "Package: $package"
    echo "Source: velder"
    echo "Version: $version"
    echo "Architecture: $arch"
    echo "Maintainer: $maintainer"
    echo "Installed-Size: $(du -sk --exclude=DEBIAN "$dir" | cut -f1)"
    [ -z "$3" ] || echo "Depends: $3"
    echo "Section: $2"
    echo "Priority: optional"
    [ -z "${6:-}" ] || printf '%s\n' "$6"
    echo "Description: $4"
    [ -z "$5" ] || printf '%s\n' "$5"
  } >"$dir/DEBIAN/control"
  chmod 644 "$dir/DEBIAN"/*
  dpkg-deb --root-owner-group -Zxz --build "$dir" "$out/${package}_${version}_$arch.deb" >/dev/null
  echo "package: $(basename "$out/${package}_${version}_$arch.deb"), installed size $(du -sk --exclude=DEBIAN "$dir" | cut -f1) KiB"
}
control "$runtime" libs "${runtime_depends[$runtime]}" "$description - shared libraries" "$long
 .
 This package holds the shared libraries of the platform layer, the
 framework and the mobile backend client."
suggests=""
if [ ${#runtimes[@]} -gt 1 ]; then
  control "$desktop" libs "${runtime_depends[$desktop]}" "$description - desktop pieces" "$long
 .
 This package holds the shared library of the optional desktop piece: the
 web view on WebKitGTK and audio on SDL2_mixer."
  suggests="Suggests: $desktop (= $version)${velder_dev_suggests:+, $velder_dev_suggests}"
fi
control "$dev" libdevel "$runtime (= $version)${velder_dev_depends:+, $velder_dev_depends}" \
  "$description - development files" "$long
 .
 This package holds the headers, the static archives, the CMake package
 (find_package(Velder), the desktop piece as COMPONENTS desktop) and the
 pkg-config file velder.pc." "$suggests"
for package in "${runtimes[@]}"; do
  control "$package-dbgsym" debug "$package (= $version)" "debug symbols for $package" "" \
    "Auto-Built-Package: debug-symbols
Build-Ids: ${build_ids[$package]}"
done
