#!/usr/bin/env bash
# Builds the Debian packages from an optimised build, then checks them:
# tavrix (the application, the helper and everything they install) and
# tavrix-simulator (the SMC simulator service and its profiles).
#
#   bash scripts/package.sh [--out DIR]
#
#   TAVRIX_SIGNING_KEY_FILE  the team's secret key (as `TavrixCodeSign keygen`
#                            writes it). The helper is built to trust the
#                            application signed with it, and the application
#                            is signed as installed. Without it a throwaway
#                            key is made, and the version ends in "~dev".
#   TAVRIX_TEAM_ID           the signing team (default TAVRIXDEV1)
#   --out DIR                where the .deb files go (default build/package/debs)
#
# The build is build/package: RelWithDebInfo (-O2, as the default preset;
# g++ 12 at -O3 warns falsely about string copies), no tests; CPack strips
# the binaries before the application is signed. The checks: lintian on
# every package, desktop-file-validate, appstreamcli validate, the
# signature. The install test (with systemd-analyze verify on the installed
# units) is scripts/package-test.sh.
set -euo pipefail
self=$(realpath "$0")
cd "$(dirname "$self")/.."
# shellcheck source=scripts/script-support.sh
. scripts/script-support.sh
root=$PWD

out=build/package/debs
while [ $# -gt 0 ]; do
    case "$1" in
        --out) out=${2:?--out needs a folder}; shift 2 ;;
        -h|--help) print_usage "$self"; exit 0 ;;
        *) refuse_argument "$self" "$1" ;;
    esac
done

bash scripts/install-deps.sh

build=build/package
team=${TAVRIX_TEAM_ID:-TAVRIXDEV1}
version=$(sed -n 's/^ *VERSION \([0-9.]*\)$/\1/p' CMakeLists.txt | head -1)
[ -n "$version" ] || { echo "package.sh: no project version in CMakeLists.txt" >&2; exit 1; }
# Reproducible dates: the last commit's.
SOURCE_DATE_EPOCH=$(git log -1 --format=%ct 2>/dev/null || date +%s)
export SOURCE_DATE_EPOCH

configure() {
    cmake -S . -B "$build" -G Ninja \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=g++ \
        -DCMAKE_INSTALL_PREFIX=/usr -DTAVRIX_SYSTEMD_UNIT_DIR=/lib/systemd/system \
        -DTAVRIX_WARNINGS_AS_ERRORS=ON -DTAVRIX_BUILD_TESTS=OFF -DTAVRIX_BUILD_BENCHMARKS=OFF \
        -DTAVRIX_TEAM_ID="$team" "$@" >/dev/null
}

keys=$build/keys
mkdir -p "$keys"
chmod 700 "$keys"
if [ -n "${TAVRIX_SIGNING_KEY_FILE:-}" ]; then
    secret=$(realpath "$TAVRIX_SIGNING_KEY_FILE")
    [ -r "$secret" ] || { echo "package.sh: cannot read the key file $secret" >&2; exit 1; }
    package_version=$version
else
    cat >&2 <<EOF

  ******************************************************************
  *  NO SIGNING KEY (TAVRIX_SIGNING_KEY_FILE is not set).           *
  *  Making a THROWAWAY development key: the packages are for      *
  *  trying only, and their version is $version~dev.              *
  *  Never publish them.                                           *
  ******************************************************************

EOF
    configure -DTAVRIX_TEAM_PUBLIC_KEY= -DTAVRIX_SIGNING_KEY_FILE=
    cmake --build "$build" --target TavrixCodeSign -- -j6 >/dev/null
    rm -f "$keys/dev.public" "$keys/dev.secret"
    "$build/Tools/TavrixCodeSign/TavrixCodeSign" keygen "$keys/dev.public" "$keys/dev.secret"
    secret=$(realpath "$keys/dev.secret")
    package_version=$version~dev
fi
# An Ed25519 secret key (libsodium's form) ends with its public key.
secret_hex=$(tr -d '[:space:]' <"$secret")
[[ "$secret_hex" =~ ^[0-9a-fA-F]{128}$ ]] || { echo "package.sh: $secret holds no secret key (128 hexadecimal digits)" >&2; exit 1; }
public_hex=${secret_hex:64:64}
printf '%s\n' "$public_hex" >"$keys/team.public"

echo "==> building $package_version (team $team, key ${public_hex:0:16}…)"
configure -DTAVRIX_TEAM_PUBLIC_KEY="$public_hex" -DTAVRIX_SIGNING_KEY_FILE="$secret" \
    -DTAVRIX_PACKAGE_VERSION="$package_version"
cmake --build "$build" -- -j6

echo "==> packaging"
rm -rf "$build/_CPack_Packages" "$build/cpack"
(cd "$build" && cpack -G DEB -B "$root/$build/cpack" >/dev/null)
mkdir -p "$out"
rm -f "$out"/tavrix_*.deb "$out"/tavrix-simulator_*.deb
debs=()
for deb in "$build"/cpack/*.deb; do
    cp "$deb" "$out/"
    debs+=("$out/$(basename "$deb")")
done
printf '    %s\n' "${debs[@]}"

echo "==> checking"
check=$(mktemp -d)
trap 'rm -rf "$check"' EXIT
for deb in "${debs[@]}"; do
    dpkg-deb -x "$deb" "$check/root"
done
# The signature covers the application as it is in the package.
"$build/Tools/TavrixCodeSign/TavrixCodeSign" verify "$keys/team.public" "$team" "$check/root/usr/bin/Tavrix"
desktop-file-validate "$check/root/usr/share/applications/app.tavrix.Tavrix.desktop"
appstreamcli validate --no-net --pedantic "$check/root/usr/share/metainfo/app.tavrix.Tavrix.metainfo.xml"
# Every remaining warning is overridden with its reason in
# packaging/debian/*.lintian-overrides; an error or an unexplained warning fails.
lintian --fail-on error,warning --tag-display-limit 0 "${debs[@]}"
echo "==> packages in $out (install: apt install ./$out/tavrix_${package_version}_*.deb ./$out/tavrix-simulator_${package_version}_*.deb)"
