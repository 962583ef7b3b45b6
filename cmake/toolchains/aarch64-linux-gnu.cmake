# Cross build for 64-bit ARM Linux with Debian's cross compiler and the arm64 multiarch
# libraries; the programs built run under qemu-user.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
# Debian keeps the arm64 libraries and their CMake packages in the multiarch folders of the
# host's own tree, not under a separate root: no CMAKE_FIND_ROOT_PATH.
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
# try_run, CTest and GoogleTest's test discovery run the programs through the emulator. The
# processor it emulates comes from QEMU_CPU in the environment of each run. The programs find
# the arm64 C library of the multiarch packages in the host's own tree; pointed at the cross
# compiler's copy instead (-L /usr/aarch64-linux-gnu), a program hangs in its first
# pthread_create, that copy being of another version than the arm64 libraries built on it.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64)
# pkg-config (pixman for the component's tests) reads the arm64 packages' files, not the
# host's.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig)
