# Debian packages the build, the tests, the real-firmware rig and the benchmark need; installed when missing
# (as root, with apt-get).
# g++-multilib, libc6-dev-i386 and googletest (sources): the i386 host build; libclang-rt-14-dev:
# libFuzzer and clang's sanitizers for the fuzz targets; efibootmgr: the Linux installer's test.
PREREQUISITE_PACKAGES=(cmake ninja-build g++ clang lld llvm libgtest-dev nlohmann-json3-dev
  g++-multilib libc6-dev-i386 googletest libclang-rt-14-dev
  python3 python3-pyte qemu-system-x86 qemu-system-arm ovmf-ia32 ovmf qemu-efi-aarch64 mtools
  dosfstools openssl sbsigntool efitools valgrind efibootmgr)

install_prerequisites() {
  local missing=()
  local package
  for package in "${PREREQUISITE_PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  if [ "$(id -u)" -ne 0 ]; then
    echo "Missing packages; run as root or install them: ${missing[*]}" >&2
    return 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
}
