# Sourced by the scripts: their --help and their builds.
#
# print_usage SCRIPT
#   prints the comment block at the top of SCRIPT (after the #! line), the
#   script's whole usage, without the comment marks.
# refuse_argument SCRIPT WORD
#   says in one line that WORD is not understood, and exits 2.
# set_build_jobs SCRIPT N
#   lets a build started by the script run N jobs at once (-j N).
# build_preset PRESET [TARGET…]
#   configures and builds PRESET (the targets, or everything), saying how
#   many jobs run at once: CMAKE_BUILD_PARALLEL_LEVEL when it is set (-j
#   sets it), else ninja's default (a job per core, and two more).
print_usage() {
    awk 'NR == 1 { next } /^#/ { sub(/^# ?/, ""); print; next } { exit }' "$1"
}

refuse_argument() {
    echo "${1##*/}: unknown argument '$2' (try --help)" >&2
    exit 2
}

set_build_jobs() {
    case "$2" in
        ''|*[!0-9]*|0) echo "${1##*/}: -j takes a whole number of jobs above 0" >&2; exit 2 ;;
    esac
    export CMAKE_BUILD_PARALLEL_LEVEL=$2
}

build_preset() {
    local preset=$1
    shift
    local targets=() jobs
    [ $# -eq 0 ] || targets=(--target "$@")
    if [ -n "${CMAKE_BUILD_PARALLEL_LEVEL:-}" ]; then
        jobs="$CMAKE_BUILD_PARALLEL_LEVEL jobs at once (CMAKE_BUILD_PARALLEL_LEVEL)"
    else
        jobs="ninja's default: $(($(nproc) + 2)) jobs at once; on a shared machine pass -j N or set CMAKE_BUILD_PARALLEL_LEVEL"
    fi
    echo "==> building the $preset preset${1:+ ($*)}, $jobs"
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" "${targets[@]}"
}
