# Cross-builds BELVIKO.EXE for DOS (a 386 or later) with Debian's clang and
# lld: 16-bit real-mode code that uses 32-bit instructions, linked into one
# 64 KiB segment by dos.ld beside this file.
set(CMAKE_SYSTEM_NAME DOS)
set(CMAKE_SYSTEM_PROCESSOR i386)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(CMAKE_CXX_FLAGS_INIT "-m16 -march=i386 -fno-exceptions -fno-rtti -fno-asynchronous-unwind-tables -fno-pic -fno-stack-protector -ffunction-sections -fdata-sections")
# The smallest code, so that the program, its block and its stack fit the
# segment with room to spare; the copy's own loop is assembly either way.
# Set in the cache, since the compiler's defaults would otherwise add -O3
# after it.
set(CMAKE_CXX_FLAGS_RELEASE "-Oz -DNDEBUG" CACHE STRING "")
set(CMAKE_CXX_FLAGS_RELWITHDEBINFO "-Oz -DNDEBUG" CACHE STRING "")
# The linker script, dos.ld beside this file, is named in CMakeLists.txt,
# where a folder name with spaces in it is quoted.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-m16 -nostdlib -static -fuse-ld=lld -Wl,--gc-sections -Wl,--oformat=binary")
