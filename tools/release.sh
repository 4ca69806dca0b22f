#!/usr/bin/env bash
# Signs a built executable as a release and writes the release manifest beside it, ready to be
# uploaded to the update host.
set -euo pipefail

usage() {
  cat <<'EOF'
Usage: tools/release.sh --key SECRET_KEY --url BASE_URL --version VERSION [options] EXECUTABLE

Signs EXECUTABLE with the minisign secret key SECRET_KEY (asking for its password, if it has
one). The signature's trusted comment names VERSION, so the application installs the file only
as that version. Beside EXECUTABLE it writes:
  EXECUTABLE.minisig   the signature
  latest.json          the release manifest: {"version", "notes", "pub_date", "platforms":
                       {PLATFORM: {"url": BASE_URL/NAME, "signature": <base64 of the signature>}}}
Upload EXECUTABLE and latest.json to BASE_URL, the folder of the update endpoint. NAME is the
executable's file name, percent-encoded in the URL (a space as %20), as web servers decode it;
a name with a control character (a tab, a line break, ...) is refused. BASE_URL is an https URL
naming its host, without a query or a fragment, written with the characters a URL may hold.

Options:
  --notes TEXT       release notes for the manifest (default none)
  --platform NAME    the manifest's platform key (default this machine's, e.g. linux-x86_64)
  --manifest NAME    the manifest's file name (default latest.json)
  -h, --help         show this help
EOF
}

fail() { echo "release.sh: $*" >&2; exit 2; }

# The URL is taken as written, so it must be one already: https, a host, then only the characters
# a URL may hold, a percent sign only to start an escape like %20, and no query or fragment, which
# would swallow the file name appended to it. The host comes right after "https://", a name or an
# address in brackets, after a user and before a port where given. Checked byte by byte (the C
# locale): in some other locales a range like A-Z takes in accented letters.
is_base_url() {
  local LC_ALL=C
  local characters='^https://[]A-Za-z0-9._~!$&'\''()*+,;=:@/%[-]*$'
  local host='^https://([A-Za-z0-9._~!$&'\''()*+,;=:%-]*@)?([A-Za-z0-9._~!$&'\''()*+,;=%-]+|\[[0-9A-Fa-f:.]+\])(:[0-9]*)?(/|$)'
  local bad_escape='%([^0-9A-Fa-f]|.[^0-9A-Fa-f]|.?$)'
  [[ $1 =~ $characters && $1 =~ $host && ! $1 =~ $bad_escape ]]
}

# A control character has no place in a URL, and a tab or a line break would change the fields of
# the signature's one-line trusted comment.
has_control_character() {
  local LC_ALL=C
  [[ $1 =~ [[:cntrl:]] ]]
}

key='' url='' version='' notes='' platform='' manifest='latest.json' executable=''
while (($#)); do
  case $1 in
    --key | --url | --version | --notes | --platform | --manifest)
      (($# >= 2)) || fail "$1 needs a value"
      case $1 in
        --key) key=$2 ;;
        --url) url=$2 ;;
        --version) version=$2 ;;
        --notes) notes=$2 ;;
        --platform) platform=$2 ;;
        --manifest) manifest=$2 ;;
      esac
      shift 2 ;;
    -h | --help) usage; exit 0 ;;
    -*) echo "release.sh: unknown option $1" >&2; usage >&2; exit 2 ;;
    *)
      [[ -z $executable ]] || { echo "release.sh: one executable at a time" >&2; exit 2; }
      executable=$1; shift ;;
  esac
done
[[ -n $key && -n $url && -n $version && -n $executable ]] || { usage >&2; exit 2; }
[[ -f $executable ]] || fail "no file $executable"
[[ -f $key ]] || fail "no secret key $key"
# What the updater accepts: an https URL, and a semantic version of at most 64 bytes.
is_base_url "$url" ||
  fail "the base URL must be an https URL naming its host, without a query or fragment, with other characters escaped (a space as %20): $(printf %q "$url")"
semver='^(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)(-[0-9A-Za-z-]+(\.[0-9A-Za-z-]+)*)?(\+[0-9A-Za-z-]+(\.[0-9A-Za-z-]+)*)?$'
[[ $version =~ $semver ]] || fail "not a semantic version: $version"
((${#version} <= 64)) || fail "the version is longer than 64 bytes"
[[ $manifest != */* ]] || fail "the manifest name is a file name, not a path: $manifest"
if [[ -z $platform ]]; then
  case $(uname -m) in
    x86_64) platform=linux-x86_64 ;;
    aarch64) platform=linux-aarch64 ;;
    *) fail "no platform key for $(uname -m); give one with --platform" ;;
  esac
fi
command -v minisign >/dev/null || fail "minisign is not installed (apt-get install minisign)"

name=${executable##*/}  # all of it: a command substitution would drop a trailing line break
! has_control_character "$name" || fail "the file name has a control character: $(printf %q "$name")"
folder=$(cd "$(dirname "$executable")" && pwd)
signature="$folder/$name.minisig"
comment=$(printf 'timestamp:%s\tfile:%s\tversion:%s' "$(date +%s)" "$name" "$version")
minisign -S -s "$key" -m "$executable" -x "$signature" -t "$comment"

python3 - "$folder/$manifest" "$version" "$notes" "$platform" "${url%/}" "$name" "$signature" <<'EOF'
import base64, datetime, json, os, sys, urllib.parse
out, version, notes, platform, base, name, signature = sys.argv[1:8]
# Every byte of the name but letters, digits and "-._~" as %XX: "#" or "?" would end the path,
# and a server decodes the rest back to the file's own name.
url = base + "/" + urllib.parse.quote(os.fsencode(name), safe="")
with open(signature, "rb") as file:
    encoded = base64.b64encode(file.read()).decode("ascii")
manifest = {
    "version": version,
    "notes": notes or None,
    "pub_date": datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ"),
    "platforms": {platform: {"url": url, "signature": encoded}},
}
with open(out, "w") as file:
    json.dump(manifest, file, indent=2)
    file.write("\n")
EOF
echo "Release $version for $platform: upload $executable and $folder/$manifest to ${url%/}/"
