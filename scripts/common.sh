# Shared by scripts/run and scripts/test: where things are built and how.
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$root/build"
jobs=$(nproc 2>/dev/null || echo 8)
export CCACHE_BASEDIR="$root"
export CCACHE_NOHASHDIR=1
export CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-5G}

configure() { # configure DIR [cmake options...]
    local dir=$1; shift
    cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=Release "$@" >/dev/null
}

build_quietly() { # build_quietly DIR [cmake --build options...]: the log is shown only on failure
    local dir=$1; shift
    local log="$dir/build.log"
    if ! cmake --build "$dir" -j"$jobs" "$@" >"$log" 2>&1; then
        tail -n 60 "$log"
        echo "Build failed; the whole log is in $log" >&2
        return 1
    fi
}
