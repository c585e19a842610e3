# Shared by the build and test scripts (source it). Installs Debian packages
# that are missing, running apt-get update at most once per run.
IDCHAR_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
export IDCHAR_ROOT

idchar_as_root() {
  if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi
}

# need_packages pkg...: installs those of the packages that are not installed.
need_packages() {
  local missing=()
  local pkg
  for pkg in "$@"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ ! -e /tmp/idchar-apt-updated ]; then
    idchar_as_root env DEBIAN_FRONTEND=noninteractive apt-get update -q
    touch /tmp/idchar-apt-updated
  fi
  echo "installing: ${missing[*]}"
  idchar_as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
}

# need_i386_architecture: the i386 package lists (wine32, 32-bit headers).
need_i386_architecture() {
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    idchar_as_root dpkg --add-architecture i386
    rm -f /tmp/idchar-apt-updated  # the i386 lists are needed now
  fi
}

# The header-only libraries of the tools (image decoding, options, JSON);
# without them no tool is built.
IDCHAR_TOOL_PACKAGES=(libstb-dev libcli11-dev nlohmann-json3-dev)
# The card reader's: OpenCV, and the few faces (a few MB) its tests draw
# cards with.
IDCHAR_READ_PACKAGES=(libopencv-dev fonts-wqy-zenhei fonts-ocr-b fonts-liberation2 fonts-dejavu-core)
# The packages every native build needs.
IDCHAR_BUILD_PACKAGES=(cmake ninja-build g++ make pkg-config libgtest-dev libbenchmark-dev
  libfreetype-dev libeigen3-dev "${IDCHAR_TOOL_PACKAGES[@]}" "${IDCHAR_READ_PACKAGES[@]}" binutils)

idchar_jobs() { nproc 2>/dev/null || echo 2; }

# The Python package and its batch module (python/).
IDCHAR_PYTHON_PACKAGES=(python3-dev pybind11-dev python3-pybind11 python3-numpy python3-pytest
  python3-dask python3-distributed)
