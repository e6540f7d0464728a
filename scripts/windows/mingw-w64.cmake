# Cross-compiling both modules for win_amd64 with Debian's MinGW-w64 (the
# POSIX-threads GCC, for std::thread), against the Windows CPython that
# scripts/windows/prepare.py laid out in $VESMIRA_WINDOWS_PYTHON_ROOT.
#
# The C runtime is msvcrt.dll, the one Debian's MinGW-w64 runtime and
# libstdc++ are built for; CPython itself uses the UCRT. The two never meet:
# the modules hand no FILE, heap block, errno or locale across to Python,
# and all their I/O goes through Python calls. libgcc, libstdc++ and
# winpthread are linked in (-static), so the modules import only
# python3XX.dll, KERNEL32.dll and msvcrt.dll.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")

# FindPython asks the Windows interpreter itself (through Wine) for its
# version and extension suffix; headers and import library are the checked
# ones. FORCE: the wheel builder hands over its own (Linux) interpreter.
set(_root "$ENV{VESMIRA_WINDOWS_PYTHON_ROOT}")
if(NOT IS_DIRECTORY "${_root}/python")
    message(FATAL_ERROR "VESMIRA_WINDOWS_PYTHON_ROOT must name a folder made by scripts/windows/prepare.py")
endif()
file(GLOB _library "${_root}/lib/libpython3*.a")
set(Python_EXECUTABLE "${CMAKE_CURRENT_LIST_DIR}/wine-python.sh" CACHE FILEPATH "" FORCE)
set(Python_INCLUDE_DIR "${_root}/include" CACHE PATH "" FORCE)
set(Python_LIBRARY "${_library}" CACHE FILEPATH "" FORCE)
set(Python_ROOT_DIR "${_root}/python" CACHE PATH "" FORCE)
