#!/usr/bin/env bash
# Builds the Debian package (scripts/package.sh), installs it with apt as a user would,
# starts both programs from the PATH (the window on a virtual screen), runs the three
# validators on what was installed, then removes the package and checks that its files
# went with it. Prints the package's size and the validators' output.
# The package must not be installed by other means when this starts; one left by an
# earlier run is removed first.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
export DEBIAN_FRONTEND=noninteractive
package=beacon-telemetry

fail() { echo "check-package: $*" >&2; exit 1; }
installed() { dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'ok installed'; }

deb=$(bash scripts/package.sh | tail -n 1)
[ -f "$deb" ] || fail "no package was built"
version=$(dpkg-deb -f "$deb" Version)
app_id=$(dpkg-deb -c "$deb" | sed -n 's|.*/usr/share/applications/\(.*\)\.desktop$|\1|p')
[ -n "$app_id" ] || fail "the package has no desktop entry"
echo "== package: $(basename "$deb"), $(stat -c %s "$deb") bytes, installed size $(dpkg-deb -f "$deb" Installed-Size) KiB"
echo "== depends: $(dpkg-deb -f "$deb" Depends)"

# The example limits, whatever the machine's dpkg leaves out of /usr/share/doc.
example=/usr/share/doc/$package/examples/limits.ini
dpkg-deb -c "$deb" | grep " \.$example\$" >/dev/null || fail "the package has no $example"

if installed; then apt-get remove -y -qq "$package" >/dev/null; fi
apt-get install -y -qq "$deb" >/dev/null
installed || fail "apt-get install did not install $package"

# From the PATH, as a user would start them.
[ "$(command -v beacon-decode)" = /usr/bin/beacon-decode ] || fail "beacon-decode is not on the PATH"
[ "$(command -v beacon-telemetry)" = /usr/bin/beacon-telemetry ] || fail "beacon-telemetry is not on the PATH"
echo "== beacon-decode --version: $(beacon-decode --version)"
[ "$(beacon-decode --version)" = "beacon-decode ${version%-*}" ] || fail "beacon-decode reports another version than $version"

# The window must still run after two seconds; a missing library or platform plugin ends
# it at once. Its own settings and pictures folders, so no user's files are touched.
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
HOME=$home XDG_CONFIG_HOME=$home/.config xvfb-run -a -s "-screen 0 1280x1024x24" sh -c '
  beacon-telemetry &
  pid=$!
  sleep 2
  if kill -0 "$pid" 2>/dev/null; then kill "$pid"; { wait "$pid"; } 2>/dev/null || true; exit 0; fi
  wait "$pid"; echo "beacon-telemetry ended with status $?" >&2; exit 1' \
  || fail "the window did not keep running under Xvfb"
echo "== beacon-telemetry: still running after 2 s under Xvfb, then stopped"

# The desktop learns of the MIME type through shared-mime-info's trigger.
[ -f /usr/share/mime/application/x-kiss-log.xml ] || fail "the MIME type application/x-kiss-log is not registered"
# Minimal images may keep dpkg from unpacking man pages (path-exclude): only where they are.
if [ -e /usr/share/man/man1/beacon-decode.1.gz ] && command -v man >/dev/null; then
  man -w beacon-decode beacon-telemetry >/dev/null || fail "man cannot find the man pages"
fi

# The example must be read without a bad line (none is told on standard error).
if [ -e "$example" ]; then
  problems=$(beacon-decode --kiss /dev/null --check --limits "$example" 2>&1 >/dev/null) \
    || fail "beacon-decode --check with the example limits failed: $problems"
  [ -z "$problems" ] || fail "the example limits have bad lines: $problems"
  echo "== $example: read without a bad line"
fi

echo "== desktop-file-validate"
desktop-file-validate "/usr/share/applications/$app_id.desktop" || fail "desktop-file-validate found errors"
echo "== appstreamcli validate --no-net"
metainfo=/usr/share/metainfo/$app_id.metainfo.xml
# The metainfo names no screenshot: the validator wants a web address, which a file of the
# package is not. Any error fails.
appstreamcli validate --no-net "$metainfo" || fail "appstreamcli validate failed"
echo "== lintian"
# Warnings are shown; only errors fail.
lintian --fail-on error "$deb" || fail "lintian found errors"

files=$(dpkg-query -L "$package" | while read -r f; do [ -d "$f" ] || echo "$f"; done)
apt-get remove -y -qq "$package" >/dev/null
! installed || fail "apt-get remove left $package installed"
left=$(for f in $files; do [ ! -e "$f" ] || echo "$f"; done)
[ -z "$left" ] || fail "files left after removal: $left"
[ ! -e /usr/share/mime/application/x-kiss-log.xml ] || fail "the MIME type is still registered after removal"
echo "== removed: none of its $(echo "$files" | wc -l) files is left"
echo "check-package: OK"
