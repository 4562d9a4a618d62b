#!/usr/bin/env bash
# Builds QuellhafenApp.app on macOS (Release), checks that the core needs no
# library from a package manager, signs the core and then the app with the
# hardened runtime, and notarizes and staples the app when notary credentials
# are given. Run on a Mac with Xcode 15 or later (macOS 14 SDK) and Homebrew's
# cmake, ninja, pkgconf, openssl@3, icu4c, re2 (with abseil),
# nlohmann-json and googletest.
#
# Usage: tools/macos-bundle.sh [--test]
#   --test   also build every target and run the core's tests (ctest -LE external)
# Environment:
#   QH_BUILD_DIR         build folder (default: build/macos)
#   QH_APP_BUILD         CFBundleVersion, the build number (default: 1)
#   QH_SIGN_IDENTITY     a "Developer ID Application: …" identity in the keychain;
#                        unset: ad hoc signature ("-"), which runs only on this Mac
#   QH_NOTARY_PROFILE    notarytool keychain profile (xcrun notarytool store-credentials), or
#   QH_NOTARY_APPLE_ID, QH_NOTARY_TEAM_ID, QH_NOTARY_PASSWORD (an app-specific password)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

run_tests=0
for arg in "$@"; do
  case $arg in
  --test) run_tests=1 ;;
  *)
    echo "usage: $0 [--test]" >&2
    exit 2
    ;;
  esac
done
if [[ $(uname -s) != Darwin ]]; then
  echo "tools/macos-bundle.sh builds the macOS bundle and runs on macOS only" >&2
  exit 2
fi

build=${QH_BUILD_DIR:-$root/build/macos}
identity=${QH_SIGN_IDENTITY:--}
entitlements=$root/shell/macos/QuellhafenApp.entitlements
jobs=$(sysctl -n hw.ncpu)

step() { printf '\n=== %s\n' "$*"; }

# Homebrew keeps OpenSSL and ICU out of its main prefix ("keg-only"); their
# folders are named to CMake and pkg-config.
prefixes=()
if command -v brew >/dev/null; then
  for formula in openssl@3 icu4c re2 abseil nlohmann-json googletest; do
    if p=$(brew --prefix "$formula" 2>/dev/null) && [[ -d $p ]]; then
      prefixes+=("$p")
      export PKG_CONFIG_PATH="$p/lib/pkgconfig${PKG_CONFIG_PATH:+:$PKG_CONFIG_PATH}"
    fi
  done
fi

# Homebrew's Abseil (which RE2 needs) comes as shared libraries only. When it
# has no static archives, Abseil and RE2 are built once from Homebrew's own
# source archives as static libraries into $deps, which then comes first.
deps=$build-static-deps
if command -v brew >/dev/null && [[ ! -e $(brew --prefix abseil)/lib/libabsl_base.a && ! -e $deps/lib/libre2.a ]]; then
  step "static Abseil and RE2 (from Homebrew's sources)"
  for formula in abseil re2; do
    brew fetch --quiet --build-from-source "$formula"
    archive=$(brew --cache --build-from-source "$formula")
    src=$deps/src/$formula
    rm -rf "$src"
    mkdir -p "$src"
    tar -xzf "$archive" -C "$src" --strip-components=1
    cmake -S "$src" -B "$src/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=OFF \
      -DCMAKE_CXX_STANDARD=17 -DABSL_PROPAGATE_CXX_STD=ON -DBUILD_TESTING=OFF -DRE2_BUILD_TESTING=OFF \
      -DCMAKE_OSX_DEPLOYMENT_TARGET=12.0 -DCMAKE_PREFIX_PATH="$deps" -DCMAKE_INSTALL_PREFIX="$deps"
    cmake --build "$src/build" -j "$jobs"
    cmake --install "$src/build"
  done
fi
if [[ -e $deps/lib/libre2.a ]]; then
  prefixes=("$deps" ${prefixes[@]+"${prefixes[@]}"})
  export PKG_CONFIG_PATH="$deps/lib/pkgconfig${PKG_CONFIG_PATH:+:$PKG_CONFIG_PATH}"
fi
prefix_path=$(IFS=';'; echo "${prefixes[*]-}")

step "configure (Release)"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQH_WERROR=ON -DQH_BENCH=OFF \
  -DQH_APP_BUILD="${QH_APP_BUILD:-1}" ${prefix_path:+"-DCMAKE_PREFIX_PATH=$prefix_path"}

if ((run_tests)); then
  step "build (every target)"
  cmake --build "$build" -j "$jobs"
  step "core tests"
  ctest --test-dir "$build" --output-on-failure -j "$jobs" -LE external
else
  step "build (QuellhafenApp)"
  cmake --build "$build" -j "$jobs" --target QuellhafenApp
fi

app=$build/bin/QuellhafenApp.app
core=$app/Contents/MacOS/QuellhafenCore

step "the programs link only the system's libraries"
for program in "$core" "$app/Contents/MacOS/QuellhafenApp"; do
  otool -L "$program"
  if otool -L "$program" | tail -n +2 | awk '{print $1}' | grep -Ev '^(/usr/lib/|/System/Library/)'; then
    echo "$(basename "$program") needs a library outside the system (listed above); link it statically" >&2
    exit 1
  fi
done

step "sign (${identity/#-/ad hoc})"
# Inside out and without --deep: the core first, then the app, whose
# signature seals the core's. The hardened runtime is on for both; the
# entitlement lets Mail's bridge (osascript, started by the core) send Apple
# events. An ad hoc signature cannot carry a secure timestamp.
sign=(codesign --force --sign "$identity" --options runtime --entitlements "$entitlements")
if [[ $identity != - ]]; then
  sign+=(--timestamp)
fi
"${sign[@]}" "$core"
"${sign[@]}" "$app"
codesign --verify --strict --verbose=2 "$app"
codesign --display --entitlements - "$app"

notary=()
if [[ -n ${QH_NOTARY_PROFILE:-} ]]; then
  notary=(--keychain-profile "$QH_NOTARY_PROFILE")
elif [[ -n ${QH_NOTARY_APPLE_ID:-} && -n ${QH_NOTARY_TEAM_ID:-} && -n ${QH_NOTARY_PASSWORD:-} ]]; then
  notary=(--apple-id "$QH_NOTARY_APPLE_ID" --team-id "$QH_NOTARY_TEAM_ID" --password "$QH_NOTARY_PASSWORD")
fi
if ((${#notary[@]})); then
  if [[ $identity == - ]]; then
    echo "notarization needs a Developer ID signature: set QH_SIGN_IDENTITY" >&2
    exit 1
  fi
  step "notarize and staple"
  archive=$build/QuellhafenApp.zip
  rm -f "$archive"
  ditto -c -k --keepParent "$app" "$archive"
  xcrun notarytool submit "$archive" "${notary[@]}" --wait
  xcrun stapler staple "$app"
  xcrun stapler validate "$app"
  rm -f "$archive"
fi

step "done: $app"
