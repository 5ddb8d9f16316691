# Sourced by the project's scripts: `want PACKAGE FILE-OR-COMMAND` notes a
# Debian package unless the file (an absolute path) or the command shows it
# is there, `want_build` notes what every build needs, `install_wanted`
# installs the noted ones with apt-get and `want_lists` fetches the package
# lists when apt does not know a package.
need=()

want() {
  case $2 in
    /*) [ -e "$2" ] || need+=("$1") ;;
    *) command -v "$2" >/dev/null 2>&1 || need+=("$1") ;;
  esac
}

want_build() {
  want g++ g++
  want cmake cmake
  want make make
}

# Makes sure apt knows the package, updating the lists once when it does
# not; a machine without a mirror goes on without it.
want_lists() {
  apt-cache show "$1" >/dev/null 2>&1 && return 0
  local sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -q || echo "no package lists: $1 cannot be downloaded" >&2
}

install_wanted() {
  [ ${#need[@]} -gt 0 ] || return 0
  if ! command -v apt-get >/dev/null 2>&1; then
    echo "missing ${need[*]}, and there is no apt-get to install them" >&2
    exit 1
  fi
  local sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  echo "installing ${need[*]}" >&2
  $sudo apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${need[@]}"
  need=()
}
