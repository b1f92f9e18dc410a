# Shared by the scripts: where the build lives and how it is (re)made.
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=${ORVANE_BUILD_DIR:-$repo/build}
jobs=${ORVANE_JOBS:-$(nproc)}
# The cross build is a build of its own inside the main one: the same job count.
export CMAKE_BUILD_PARALLEL_LEVEL=$jobs

generator_args=()
if command -v ninja >/dev/null 2>&1; then generator_args=(-G Ninja); fi

configure_build() { # [extra cmake args...]
  if [ ! -f "$build_dir/CMakeCache.txt" ]; then
    cmake -S "$repo" -B "$build_dir" "${generator_args[@]}" -DCMAKE_BUILD_TYPE=Release "$@" || return
  fi
}

configure_and_build() { # [extra cmake args...]
  configure_build "$@" || return
  cmake --build "$build_dir" -j "$jobs"
}

build_targets() { # TARGET...
  configure_build || return
  cmake --build "$build_dir" -j "$jobs" --target "$@"
}
