# shellcheck shell=sh
# Sourced by the fetch-*-source.sh scripts: downloads a Debian source
# package into DIR/download with apt-get working from a sources list,
# package lists and a cache of its own under DIR/apt, so the system's apt
# configuration and state are left as they are; the release's signature is
# still checked with the system's keys.
#   KORVEL_DEBIAN_SUITE  the release to take the source from (default: this
#                        system's, from /etc/os-release, else bookworm)

# download_debian_source DIR PACKAGE VERSION LABEL: VERSION may be empty
# (the release's own).
download_debian_source() {
    dir="$1" package="$2" version="$3" label="$4"
    suite="${KORVEL_DEBIAN_SUITE:-}"
    if [ -z "$suite" ] && [ -r /etc/os-release ]; then
        # shellcheck source=/dev/null
        suite=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
    fi
    suite="${suite:-bookworm}"

    apt_dir="$dir/apt"
    rm -rf "$dir/download"
    mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$dir/download"
    apt_dir=$(cd "$apt_dir" && pwd)
    echo "deb-src http://deb.debian.org/debian $suite main" >"$apt_dir/sources.list"
    set -- -o Dir::Etc::SourceList="$apt_dir/sources.list" -o Dir::Etc::SourceParts=/dev/null \
        -o Dir::State::Lists="$apt_dir/lists" -o Dir::Cache="$apt_dir/cache"
    echo "== $label: Debian source package ($suite${version:+, version $version})"
    apt-get -q "$@" update
    (cd "$dir/download" && apt-get -q "$@" source --download-only "$package${version:+=$version}")
}
